// bench_run: measures how close each program of the workbench comes to its limit and
// prints one table. Every figure is set against a limit or against a reference measured
// in the same run, so the ratios hold on a busy machine; each measurement is repeated
// and shown as its median with the spread (lowest to highest) of the runs.
#include "families.h"
#include "report.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    // Seconds each ticker runs; the lateness is averaged over this long.
    long ticker_seconds = 21;
    if (argc == 2) {
        ticker_seconds = std::strtol(argv[1], nullptr, 10);
    }
    if (argc > 2 || ticker_seconds < 3) {
        std::fprintf(stderr, "usage: %s [TICKER_SECONDS]  (3 or more, 21 by default)\n", argv[0]);
        return 2;
    }
    bench::Table table;
    int status = 0;
    try {
        const bench::Scratch scratch;
        const double adc_free_rate = bench::bench_adc_reader_free(table, scratch);
        bench::bench_adc_reader_sim_board(table, adc_free_rate);
        bench::bench_led_blink(table, scratch);
        bench::bench_ticker(table, scratch, "poll_ticker", ticker_seconds);
        bench::bench_ticker(table, scratch, "thread_ticker", ticker_seconds);
        bench::bench_spi_sender(table, scratch);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        status = 1;
    }
    bench::print_machine();
    std::printf("\n");
    table.print();
    return status;
}
