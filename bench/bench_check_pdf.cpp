// Check printing at scale: a 500-check batch three to a page on plain paper, and one voucher page.
// Peak memory is reported per run so that a batch twice as large can be compared with it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "checks/check_calibration_model.h"
#include "checks/check_pdf_renderer.h"

namespace {

using namespace kebro::checks;

std::vector<CheckPrintData> batch(int count) {
    std::vector<CheckPrintData> checks;
    for (int i = 0; i < count; ++i) {
        CheckPrintData c = calibrationSampleCheck(1700000000 + i * 86400);
        c.payee = "Payee number " + std::to_string(i);
        c.amountCents = 1000 + i * 137;
        c.checkNumber = std::to_string(2000 + i);
        checks.push_back(std::move(c));
    }
    return checks;
}

long maxResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_BusinessBatchPlainPaper(benchmark::State& state) {
    const std::vector<CheckPrintData> checks = batch(int(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string pdf = renderCheckPdf(checks, CheckLayoutMode::business3PerPage, true,
                                               CheckLayoutMode::voucher, 0, 0, nullptr);
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["pdf_kb"] = double(bytes) / 1024;
    state.counters["max_rss_kb"] = double(maxResidentKb());
}
BENCHMARK(BM_BusinessBatchPlainPaper)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OneVoucherPage(benchmark::State& state) {
    const std::vector<CheckPrintData> checks = batch(1);
    for (auto _ : state) {
        const std::string pdf =
            renderCheckPdf(checks, CheckLayoutMode::voucher, false, CheckLayoutMode::voucher, 0, 0, nullptr);
        benchmark::DoNotOptimize(pdf.data());
    }
}
BENCHMARK(BM_OneVoucherPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
