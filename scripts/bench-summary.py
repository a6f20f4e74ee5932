#!/usr/bin/env python3
"""Prints every benchmark target of the project against what one run of the benchmarks measured.

Usage: bench-summary.py RESULTS_DIR

RESULTS_DIR holds one Google Benchmark JSON file per benchmark program, named after it
(bench_unlock.json, ...), as `make bench` writes them with --benchmark_out. A target whose
benchmark did not run, failed, or lacks the figure is shown as "not measured" and counts as missed.
The answer is 0 when every target is met, 1 otherwise.
"""

import json
import os
import re
import sys

# (what, program, benchmark name pattern, figure, at most). The figure is "time" (the benchmark's
# own time, in ms) or a counter's name. A pattern that matches several benchmarks gives a line each.
# A line whose limit is None is a figure shown beside the targets, with no target of its own.
WHOLE = r"BM_WholeProcess/floor0_key1_balances2_monthly3_entries4:"
TARGETS = [
    ("Unlock to drawn main screen, 1M entries (ms)", "bench_unlock",
     r"BM_UnlockToDrawnMainScreen/entries:1000000/", "time", 700),
    ("Unlock to drawn main screen, 100k entries (ms)", "bench_unlock",
     r"BM_UnlockToDrawnMainScreen/entries:100000/", "time", 800),
    ("Resident memory once drawn, 1M entries (MiB)", "bench_unlock",
     r"BM_UnlockToDrawnMainScreen/entries:1000000/", "rss_drawn_MiB", 150),
    ("Dashboard drawn after one new entry, 1M (ms)", "bench_dashboard",
     r"BM_DashboardFiguresAfterOneNewEntry/entries:1000000/", "time", 20),
    ("Balances delivered after one new entry, 1M (ms)", "bench_repository",
     r"BM_DeliveryAfterOneNewEntry/1000000$", "time", 2),
    ("Periodic reports page for a year, 1M (ms)", "bench_report_pages",
     r"BM_OpenPeriodicReportsPage/entries:1000000/cold:\d/", "time", 150),
    ("Statements page for a year, 1M (ms)", "bench_report_pages",
     r"BM_OpenFinancialStatementsPage/entries:1000000/cold:\d/", "time", 150),
    # The floor is the key derivation in a process that loads SQLCipher alone, as the database shell
    # does; every whole process of the program is a multiple of it, its own libraries' loading included.
    ("Whole process floor: key derivation, SQLCipher alone (ms CPU)", "bench_whole_process",
     WHOLE + "0/", "cpu_ms", None),
    ("Whole process, key derivation with the program's libraries (x floor)", "bench_whole_process",
     WHOLE + "1/", "x_key_derivation", None),
    ("Whole process, balances at 1M (x floor)", "bench_whole_process", WHOLE + "2/", "x_key_derivation", 2),
    ("Whole process, monthly report at 1M (x floor)", "bench_whole_process", WHOLE + "3/", "x_key_derivation", 2),
    ("Whole process, monthly report from every entry at 1M (x floor)", "bench_whole_process",
     WHOLE + "4/", "x_key_derivation", None),
    ("Staging commit, 10k rows into 100k books (ms)", "bench_import_staging",
     r"BM_CommitTickedRows/10000/", "time", 400),
    ("Staging commit, 100k rows into 100k books (ms)", "bench_import_staging",
     r"BM_CommitTickedRows/100000/", "time", 3000),
    ("Staging dialog drawn, 10k rows (ms)", "bench_import_staging",
     r"BM_StagingDialogDrawn/10000/", "time", 300),
    ("Staging dialog drawn, 100k rows (ms)", "bench_import_staging",
     r"BM_StagingDialogDrawn/100000/", "time", 1000),
    ("Select All over 100k rows (ms)", "bench_import_staging",
     r"BM_SelectAll100k/model0_dialog1:\d/", "time", 50),
    ("Batch of 100k, x the engine's INSERT ... SELECT", "bench_repository",
     r"BM_BatchIntoExistingBooks/", "ratio", 1.15),
    ("Register Load All, 100k rows (ms)", "bench_register", r"BM_LoadAll", "time", 300),
    ("Register first page, 1M entries (ms)", "bench_register", r"BM_FirstPage", "time", 10),
    ("Last reconciled date, none reconciled, 1M (ms)", "bench_repository",
     r"BM_LastReconciledDateWithoutReconciledEntry/entries:1000000/old:0", "time", 5),
    ("Account queries, 1M entries (ms)", "bench_repository",
     r"BM_OneAccountQueries/entries:1000000/lastDate0_reconciled1_sums2:\d/busiest0_typical1:\d/old:0", "time", 20),
    ("OFX parse, 100k rows (ms)", "bench_statement_parser", r"BM_ParseOfx/100000/\d/", "time", 500),
    ("OFX parse, 1M rows (ms)", "bench_statement_parser", r"BM_ParseOfx/1000000/\d/", "time", 5000),
    ("OFX parse peak memory (x file)", "bench_statement_parser", r"BM_OfxPeakMemory/", "peak_x_file", 3),
    ("CSV statement, 10k rows against 100k books (ms)", "bench_statement_parser",
     r"BM_ParseCsvAgainstBooks/10000/100000/", "time", 300),
    ("CSV statement, 100k rows against 1M books (ms)", "bench_statement_parser",
     r"BM_ParseCsvAgainstBooks/100000/1000000/", "time", 2000),
    ("QIF workspace parse, 100k (ms)", "bench_qif_import", r"BM_ParseQifWorkspace/100000/", "time", 500),
    ("QIF workspace parse, 1M (ms)", "bench_qif_import", r"BM_ParseQifWorkspace/1000000/", "time", 5000),
    ("Bulk QIF import, 10k into 100k books (ms)", "bench_qif_import", r"BM_BulkQifImport/10000/", "time", 3000),
    ("Bulk QIF import, 100k into 100k books (ms)", "bench_qif_import", r"BM_BulkQifImport/100000/", "time", 30000),
    ("Quicken import, 10k rows (ms)", "bench_qif_import", r"BM_QuickenImport10k", "time", 2000),
    ("Routing directory, real file parsed and stored (ms)", "bench_routing",
     r"BM_RealDirectoryParsedAndStored", "time", 250),
    ("Routing directory, 182k lines parsed and stored (ms)", "bench_routing",
     r"BM_GeneratedDirectoryParsedAndStored", "time", 2500),
    ("Routing number lookup among 182k rows (ms)", "bench_routing", r"BM_LocalLookupAmong182kRows", "time", 1),
    ("PDF: 500-check batch on plain paper (ms)", "bench_checks", r"BM_BusinessBatchPlainPaper/500/", "time", 1500),
    ("PDF: one voucher page (ms)", "bench_checks", r"BM_OneVoucherPage", "time", 50),
    ("PDF: personal financial statement, 2,000 accounts (ms)", "bench_financial_statements",
     r"BM_PersonalStatementPdf", "time", 1000),
    ("PRN spool of 10,000 pages (ms)", "bench_checks", r"BM_PrnSpoolOf10000Pages", "time", 500),
    ("Print-check list of 20,000 written checks (ms)", "bench_checks",
     r"BM_PrintCheckListOf20000WrittenChecks", "time", 300),
    ("Write-check payees on 1M entries (ms)", "bench_checks", r"BM_WriteCheckPayeesOnAMillionEntries", "time", 300),
    ("Payee's others among 1M entries (ms)", "bench_bulk_category", r"BM_PayeeOthers10kOf1M", "time", 15),
    ("Update All of 10k rows (ms)", "bench_bulk_category", r"BM_UpdateAll10k", "time", 150),
    ("Reconciliation Finish of 10k ticked rows (ms)", "bench_reconciliation", r"BM_Finish10k", "time", 100),
    ("Backup: longest main loop gap (ms)", "bench_backup", r"BM_Backup/", "longest_loop_gap_ms", 50),
    ("Restore: longest main loop gap (ms)", "bench_backup", r"BM_Restore/", "longest_loop_gap_ms", 50),
]

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}


def load(results_dir, program, cache):
    """The benchmarks of one program's JSON file, or None when there is none or it does not read."""
    if program not in cache:
        path = os.path.join(results_dir, program + ".json")
        try:
            with open(path, encoding="utf-8") as f:
                cache[program] = [b for b in json.load(f).get("benchmarks", []) if b.get("run_type") != "aggregate"]
        except (OSError, ValueError):
            cache[program] = None
    return cache[program]


def figure(bench, name):
    """(value, None), or (None, why it has none)."""
    if bench.get("error_occurred"):
        return None, "failed: " + str(bench.get("error_message", ""))[:40]
    if name == "time":
        value, unit = bench.get("real_time"), bench.get("time_unit", "ns")
        if value is None or unit not in TO_MS:
            return None, "not measured"
        return value * TO_MS[unit], None
    if name not in bench:
        return None, "not measured"
    return bench[name], None


def instance(bench_name, pattern):
    """What tells one match of a pattern from the others: the arguments after the matched part."""
    def args(text):
        return [p for p in text.split("/") if p and not p.startswith(("iterations:", "manual_time", "real_time"))]

    parts = args(bench_name[re.match(pattern, bench_name).end():]) or args(bench_name.partition("/")[2])
    return re.sub(r"(\d+)000(?!\d)", lambda m: m.group(1) + "k", re.sub(r"(\d+)000000(?!\d)", r"\1M", " ".join(parts)))


def rows(results_dir):
    cache = {}
    out = []
    for what, program, pattern, name, limit in TARGETS:
        benches = load(results_dir, program, cache)
        matched = [b for b in (benches or []) if re.match(pattern, b.get("name", ""))]
        shown_limit = "—" if limit is None else "≤ " + f"{limit:,}"
        if not matched:
            out.append((what, program, shown_limit, "not measured", "" if limit is None else "MISSED"))
            continue
        for bench in matched:
            label = what
            extra = instance(bench["name"], pattern)
            if len(matched) > 1 or extra:
                label += " [" + (extra or bench["name"]) + "]"
            value, why = figure(bench, name)
            if limit is None:
                out.append((label, program, shown_limit, why or fmt(value), ""))
            elif value is None:
                out.append((label, program, shown_limit, why, "MISSED"))
            else:
                out.append((label, program, shown_limit, fmt(value), "met" if value <= limit else "MISSED"))
    return out


def fmt(value):
    if value >= 100:
        return f"{value:,.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.3g}" if value < 1 else f"{value:.2f}"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    table = rows(argv[1])
    headers = ("Target", "Benchmark", "Limit", "Measured", "")
    widths = [max(len(r[i]) for r in table + [headers]) for i in range(len(headers))]
    line = "  ".join("-" * w for w in widths)
    print()
    print("Benchmark targets against this run")
    print(line)
    print("  ".join(h.ljust(w) for h, w in zip(headers, widths)).rstrip())
    print(line)
    for r in table:
        print("  ".join((c.rjust(w) if i in (2, 3) else c.ljust(w)) for i, (c, w) in enumerate(zip(r, widths))).rstrip())
    print(line)
    missed = [r for r in table if r[4] == "MISSED"]
    met = sum(1 for r in table if r[4] == "met")
    unmeasured = sum(1 for r in missed if r[3] == "not measured" or r[3].startswith("failed"))
    print(f"Targets: {met} met, {len(missed)} missed"
          + (f" ({unmeasured} of them not measured)" if unmeasured else ""))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
