// The benchmark families, one per program, and what each of them is handed: the table its
// rows go into, a folder for the files its runs leave, and the figures of a family run
// before it that it sets its own against.
#pragma once

#include "Files.h"
#include "report.h"

#include <chrono>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);

// A folder of its own under /tmp for the files the runs leave; removed with it.
using Scratch = test_support::Temporary_folder;

// adc_reader on the device that costs nothing, against the reference loop: instructions
// per reading, readings per CPU second, write calls per reading. Returns the readings per
// CPU second, the yardstick of the simulated board.
double bench_adc_reader_free(Table& table, const Scratch& scratch);

// adc_reader on the simulated board, set against its readings per CPU second on the
// device that costs nothing (free_rate).
void bench_adc_reader_sim_board(Table& table, double free_rate);

// led_blink's toggle rate with GPIO calls that only count, and its toggle spacing on the
// simulated board.
void bench_led_blink(Table& table, const Scratch& scratch);

// A ticker's lateness per period, drift and CPU time over seconds of running.
void bench_ticker(Table& table, const Scratch& scratch, const std::string& program, long seconds);

// spi_sender's cycle time on the device that costs nothing.
void bench_spi_sender(Table& table, const Scratch& scratch);

} // namespace bench
