// tomobench: the benchmark as a program of its own; "tomotool bench" runs the same.
#include "bench/bench.h"

int main(int argc, char** argv) {
  return tomo::bench::RunBench(argc, argv);
}
