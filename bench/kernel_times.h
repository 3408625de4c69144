// aulo-bench --kernels (kernel_times.cpp).
#pragma once

// Times every entry of every kernel set this machine runs, `calls` calls a run, and prints a
// table; returns the exit status.
int time_kernels(long calls);
