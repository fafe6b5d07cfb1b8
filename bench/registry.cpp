// One registry write (lock, read, rewrite, flush, rename) on a hive of 200 values, and
// one read of a value from the same hive. Target: a write in under 2 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/registry_hive.h"

namespace {

using namespace varnolt;

struct TempHive {
    TempHive() {
        char pattern[] = "/tmp/varnolt-bench-XXXXXX";
        folder = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        // 200 values over 10 keys, of the kinds the program stores.
        RegistryHive(UserHivePath()).Modify([](HiveDocument& doc) {
            for (int i = 0; i < 200; ++i) {
                const std::string key =
                    "HKEY_CURRENT_USER\\Brenlow\\Varnolt\\Grid" + std::to_string(i % 10);
                if (i % 3 == 0) {
                    doc.SetValue(key, {"Number" + std::to_string(i), kRegNumber,
                                       std::string("\x10\0\0\0", 4)});
                } else if (i % 3 == 1) {
                    doc.SetValue(key, {"Text" + std::to_string(i), kRegString,
                                       "Column title and width " + std::to_string(i)});
                } else {
                    doc.SetValue(key, {"Blob" + std::to_string(i), kRegBinary,
                                       std::string(64, static_cast<char>(i))});
                }
            }
        });
    }
    ~TempHive() { std::filesystem::remove_all(folder); }
    std::string folder;
};

void BM_WriteOneValue(benchmark::State& state) {
    TempHive hive;
    int n = 0;
    for (auto _ : state)
        WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt", "AutoUpdate", ++n);
    state.counters["values"] = 201;
}
BENCHMARK(BM_WriteOneValue)->Unit(benchmark::kMicrosecond);

void BM_ReadOneValue(benchmark::State& state) {
    TempHive hive;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ReadRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt\\Grid7", "Text97"));
}
BENCHMARK(BM_ReadOneValue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
