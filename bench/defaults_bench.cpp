// zentrova-defaults against a python3 -c one-liner with plistlib, one fork/exec per call, on a
// domain of the application's usual size. The side-by-side cases alternate the two programs
// call by call (in turns, first one then the other), so a busy machine slows both alike; their
// ratio is the figure that counts.
//
// The tool's domain lies under $HOME in /tmp, as a real preferences folder would. The python
// file lies in /dev/shm when there is one: its writes are not fsynced, and on the same journalled
// file system the tool's next fsync would pay for flushing them. That only favours python.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/property_list.h"

namespace {

std::string gHome, gPythonHome, gToolFile, gPythonFile, gPythonDurableFile;
const std::string kDomain = "org.zentrova.bench";

std::string tool() {
    return std::string(ZT_BUILT_BUNDLE) + "/Contents/MacOS/zentrova-defaults";
}

const char* kPythonWrite = "import plistlib,sys;p,k,v=sys.argv[1:];d=plistlib.load(open(p,'rb'));"
                           "d[k]=v;plistlib.dump(d,open(p,'wb'))";
// The same write with the tool's guarantees: lock, temporary file, fsync, rename.
const char* kPythonDurableWrite =
    "import plistlib,sys,os,fcntl;p,k,v=sys.argv[1:];l=open(p+'.lock','a');fcntl.flock(l,2);"
    "d=plistlib.load(open(p,'rb'));d[k]=v;t=p+'.tmp';f=open(t,'wb');plistlib.dump(d,f);f.flush();"
    "os.fsync(f.fileno());f.close();os.replace(t,p)";
const char* kPythonRead =
    "import plistlib,sys;print(plistlib.load(open(sys.argv[1],'rb'))[sys.argv[2]])";

void runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
}

void toolWrite(int i) {
    runProgram(
        {tool(), "write", kDomain, "Key " + std::to_string(i % 50), "v" + std::to_string(i)});
}
void toolRead(int i) {
    runProgram({tool(), "read", kDomain, "Key " + std::to_string(i % 50)});
}
void pythonWrite(int i) {
    runProgram({"/usr/bin/python3", "-c", kPythonWrite, gPythonFile,
                "Key " + std::to_string(i % 50), "v" + std::to_string(i)});
}
void pythonDurableWrite(int i) {
    runProgram({"/usr/bin/python3", "-c", kPythonDurableWrite, gPythonDurableFile,
                "Key " + std::to_string(i % 50), "v" + std::to_string(i)});
}
void pythonRead(int i) {
    runProgram(
        {"/usr/bin/python3", "-c", kPythonRead, gPythonFile, "Key " + std::to_string(i % 50)});
}

// What any program costs to start from here: the floor under both.
void BM_ProcessStart(benchmark::State& state) {
    for (auto _ : state)
        runProgram({"/bin/true"});
}
void BM_ToolWrite(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        toolWrite(i++);
}
void BM_ToolRead(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        toolRead(i++);
}
void BM_PythonWrite(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        pythonWrite(i++);
}
void BM_PythonRead(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        pythonRead(i++);
}

// One call of each per iteration; the counters give each one's mean and their ratio.
template <void (*Tool)(int), void (*Python)(int)> void sideBySide(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    double toolNs = 0, pythonNs = 0;
    int i = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        (i % 2 ? Python : Tool)(i);
        const auto t1 = clock::now();
        (i % 2 ? Tool : Python)(i);
        const auto t2 = clock::now();
        const double first = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double second = std::chrono::duration<double, std::nano>(t2 - t1).count();
        toolNs += i % 2 ? second : first;
        pythonNs += i % 2 ? first : second;
        ++i;
    }
    state.counters["tool_ms"] = toolNs / i / 1e6;
    state.counters["python_ms"] = pythonNs / i / 1e6;
    state.counters["tool_per_python"] = toolNs / pythonNs;
}
void BM_WriteSideBySide(benchmark::State& s) {
    sideBySide<toolWrite, pythonWrite>(s);
}
void BM_ReadSideBySide(benchmark::State& s) {
    sideBySide<toolRead, pythonRead>(s);
}
void BM_DurableWriteSideBySide(benchmark::State& s) {
    sideBySide<toolWrite, pythonDurableWrite>(s);
}

BENCHMARK(BM_WriteSideBySide)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSideBySide)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DurableWriteSideBySide)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStart)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolWrite)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonWrite)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolRead)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonRead)->Iterations(1000)->Unit(benchmark::kMillisecond);

// Both files start as the same domain of about the application's size (60 keys).
void prepare() {
    char tmpl[] = "/tmp/zt-bench-XXXXXX";
    gHome = mkdtemp(tmpl);
    setenv("HOME", gHome.c_str(), 1);
    char shm[] = "/dev/shm/zt-bench-XXXXXX";
    const char* made = access("/dev/shm", W_OK) == 0 ? mkdtemp(shm) : nullptr;
    gPythonHome = made ? made : gHome;
    platform::PropertyValue::Dictionary d;
    for (int i = 0; i < 50; ++i)
        d.emplace("Key " + std::to_string(i), platform::PropertyValue::string("v"));
    for (int i = 0; i < 10; ++i)
        d.emplace("dl-kext" + std::to_string(i), platform::PropertyValue::boolean(true));
    const std::string xml = platform::xmlPropertyList(platform::PropertyValue::dictionary(d));
    std::system(("mkdir -p '" + gHome + "/Library/Preferences'").c_str());
    gToolFile = gHome + "/Library/Preferences/" + kDomain + ".plist";
    gPythonFile = gPythonHome + "/python.plist";
    gPythonDurableFile = gHome + "/python-durable.plist"; // beside the tool's: both fsync
    for (const auto& f : {gToolFile, gPythonFile, gPythonDurableFile}) {
        FILE* out = std::fopen(f.c_str(), "wb");
        std::fwrite(xml.data(), 1, xml.size(), out);
        std::fclose(out);
    }
}

} // namespace

int main(int argc, char** argv) {
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::system(("rm -rf '" + gHome + "' '" + gPythonHome + "'").c_str());
    return 0;
}
