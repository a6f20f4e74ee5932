"""The sidebar's "Currency Converter" in the real bundle with the quote service on a closed loopback
port: the offline rate converts 100.00 USD to EUR, and "Swap Currencies" turns the pair round."""
import json
import os
import socket
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "currency converter"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class CurrencyConverterTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-currency-"

    def test_offline_conversion_and_swap(self):
        support = os.path.dirname(os.path.join(self.home, e2e.BOOKS))
        os.makedirs(support, exist_ok=True)
        with open(os.path.join(support, "service_endpoints.json"), "w") as f:
            json.dump({"quotes": "https://127.0.0.1:%d" % closed_port()}, f)

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Currency Converter", "push button"))
        value = e2e.find_by_id(ui, "currency-value", "label")
        rate = e2e.find_by_id(ui, "currency-rate", "label")
        e2e.wait_until(lambda: text_of(value) == "€92.1659", what="the offline USD to EUR value")
        self.assertEqual(text_of(rate), "Rate: 1 USD = 0.9217 EUR")

        e2e.press(e2e.find_accessible(ui, "Swap Currencies", "push button"))
        e2e.wait_until(lambda: text_of(rate) == "Rate: 1 EUR = 1.0850 USD", what="the swapped pair")
        self.assertEqual(text_of(value), "$108.5000")
        e2e.find_accessible(ui, "EUR (€) - Euro", "push button")
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
