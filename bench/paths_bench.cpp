// Looking up the user's folders is done on hot-ish paths (every recording start);
// this shows what one look-up costs.
#include <benchmark/benchmark.h>

#include "platform/foundation/Paths.h"

static void BM_MoviesDir(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hv::paths::moviesDir());
}
BENCHMARK(BM_MoviesDir);
