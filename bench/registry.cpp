// The registry as the program uses it, every write durable (the file and its folder
// synced):
// - one write of a value (lock, read, rewrite, sync, rename) on a hive of 200 values,
//   and one read of a value from it;
// - one store of all the settings, the password protected, in one rewrite.
//   Target: under 10 ms;
// - a 10 MB hive (110,000 values) read whole, and written with one value changed.
//   Target: well under a second each;
// - every setting loaded from that 10 MB hive, as at each start: one read of the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/registry_hive.h"
#include "program/settings.h"

namespace {

using namespace varnolt;

struct TempHive {
    // values: how many, over keys of 100 values each, of the kinds the program stores.
    explicit TempHive(int values = 200) {
        char pattern[] = "/tmp/varnolt-bench-XXXXXX";
        folder = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        const int keys = values / 100 > 10 ? values / 100 : 10;
        RegistryHive(UserHivePath()).Modify([&](HiveDocument& doc) {
            for (int i = 0; i < values; ++i) {
                const std::string key =
                    "HKEY_CURRENT_USER\\Brenlow\\Varnolt\\Grid" + std::to_string(i % keys);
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
    std::uintmax_t Size() const { return std::filesystem::file_size(UserHivePath()); }
    std::string folder;
};

constexpr int kBigHiveValues = 110000;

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

void BM_StoreAllSettings(benchmark::State& state) {
    TempHive hive;
    ResetSettings();
    Settings() = SettingsValues{
        "Information", "from@example.org", "p@ssw0rd", "smtp.example.org", "587", true, 1};
    WindowSettingsState window;
    window.UpdateFolder = "/srv/updates";
    StoreSettings(window);  // the key exists from here on, as after the first run
    for (auto _ : state) StoreSettings(window);
    state.counters["values"] = 209;
}
BENCHMARK(BM_StoreAllSettings)->Unit(benchmark::kMillisecond);

void BM_ReadBigHive(benchmark::State& state) {
    TempHive hive(kBigHiveValues);
    for (auto _ : state) {
        const HiveDocument doc = RegistryHive(UserHivePath()).Load();
        benchmark::DoNotOptimize(doc.Keys().size());
    }
    state.counters["MB"] = static_cast<double>(hive.Size()) / 1e6;
}
BENCHMARK(BM_ReadBigHive)->Unit(benchmark::kMillisecond);

// What a start costs with a big hive: every setting read, from one parse of the file.
void BM_LoadSettingsBigHive(benchmark::State& state) {
    TempHive hive(kBigHiveValues);
    ResetSettings();
    Settings() = SettingsValues{
        "Information", "from@example.org", "p@ssw0rd", "smtp.example.org", "587", true, 1};
    StoreSettings(WindowSettingsState{"/srv/updates", true});
    for (auto _ : state) {
        WindowSettingsState window;
        LoadSettings(window);
        benchmark::DoNotOptimize(window.UpdateFolder.size());
    }
    state.counters["MB"] = static_cast<double>(hive.Size()) / 1e6;
}
BENCHMARK(BM_LoadSettingsBigHive)->Unit(benchmark::kMillisecond);

void BM_WriteBigHive(benchmark::State& state) {
    TempHive hive(kBigHiveValues);
    int n = 0;
    for (auto _ : state)
        WriteRegistryValue(RegistryRoot::CurrentUser, "Brenlow\\Varnolt\\Grid500", "Text1",
                           "changed " + std::to_string(++n));
    state.counters["MB"] = static_cast<double>(hive.Size()) / 1e6;
}
BENCHMARK(BM_WriteBigHive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
