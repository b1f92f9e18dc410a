// The orvane-unxz command as a whole process: both modes, the image payload form,
// growing dictionaries, failures of the stream and of the output, and its memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "builder.hpp"
#include "tests/command_run.hpp"
#include "tools/unxz/input_file.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const modes[] = {"single-call", "multi-call"};

struct ToolRun {
  int status;  // exit status, or 128 + the signal
  std::string stderr_text;
  long peak_kib;  // when measured, else -1
};

void write(const std::string& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write((const char*)data.data(), (std::streamsize)data.size());
}

// Each test gets a fresh folder: the outputs go to out/, whose entries are checked
// for stray files; inputs and the tool's stderr lie beside it.
class UnxzTool : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "orvane-unxz-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    out_dir_ = root_ + "/out";
    fs::create_directory(out_dir_);
  }
  void TearDown() override {
    fs::permissions(out_dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  std::string input(const Bytes& data) {
    std::string path = root_ + "/in.xz";
    write(path, data);
    return path;
  }
  std::string output(const std::string& name = "out") const { return out_dir_ + "/" + name; }

  std::vector<std::string> out_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Starts the tool; with measure, through the helper that records its peak memory.
  pid_t start(const std::vector<std::string>& args, bool measure = false) const {
    std::vector<std::string> all = {ORVANE_UNXZ};
    if (measure) all.insert(all.begin(), {ORVANE_PEAK_MEMORY, peak_path()});
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Every signal at its default action and none blocked, whatever the test runner
    // inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t every, none;
    sigfillset(&every);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
  }

  ToolRun finish(pid_t pid) const {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, "cannot run the tool", -1};
    std::ifstream f(stderr_path());
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    long peak_kib = -1;
    std::ifstream(peak_path()) >> peak_kib;
    return {code, text, peak_kib};
  }

  // orvane-unxz [--multi-call] IN OUT
  ToolRun unxz(const char* mode, const std::string& in, const std::string& out) const {
    return finish(start(arguments(mode, in, out)));
  }
  static std::vector<std::string> arguments(const char* mode, const std::string& in,
                                            const std::string& out) {
    std::vector<std::string> args = {in, out};
    if (std::string(mode) == "multi-call") args.insert(args.begin(), "--multi-call");
    return args;
  }

  // The tool through the shell, after the shell's own settings (such as ulimit):
  // its exit status and its stderr.
  CommandRun unxz_in_shell(const std::string& settings, const std::string& arguments) const {
    return run_command("(" + settings + "exec " + ORVANE_UNXZ + " " + arguments + ") 2>&1 >/dev/null");
  }

  // Waits until the run's temporary output appears in out/ (it does before the
  // decode starts); false if it never does.
  bool temporary_appears() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out_entries().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return !out_entries().empty();
  }

  std::string stderr_path() const { return root_ + "/stderr"; }
  std::string peak_path() const { return root_ + "/peak"; }

  std::string root_, out_dir_;
};

// 48 MiB, mostly zeros, so that it decodes quickly but takes long enough to watch.
const Bytes& large_data() {
  static const Bytes data = [] {
    Bytes d(40u << 20, 0);
    Bytes text = make_text(8u << 20, 77);
    d.insert(d.end(), text.begin(), text.end());
    return d;
  }();
  return data;
}

const Bytes& large_stream() {
  static const Bytes stream = xz_compress(large_data(), "--check=crc32 -1");
  return stream;
}

TEST_F(UnxzTool, UnpacksAPayloadInBothModes) {
  // Very compressible, and followed by the image's unpacked-size word.
  Bytes data(3u << 20, 'a');
  Bytes arm = make_arm_code(500000, 70);
  data.insert(data.end(), arm.begin(), arm.end());
  Bytes payload = xz_compress(data, "--check=crc32 --arm --lzma2=preset=9,dict=8MiB");
  put_le32(payload, (uint32_t)data.size());
  const std::string in = input(payload);
  for (const char* mode : modes) {
    ToolRun r = unxz(mode, in, output());
    EXPECT_EQ(r.status, 0) << mode << r.stderr_text;
    EXPECT_EQ(read_file(output()), data) << mode;
    EXPECT_EQ(out_entries(), std::vector<std::string>{"out"}) << mode;
    fs::remove(output());
  }
}

// Blocks whose dictionaries grow (1, 2, then 4 MiB), from the xz command's own
// LZMA2 encoder. The second block repeats 1.2 MiB of noise, so it needs its window.
TEST_F(UnxzTool, TakesLargerDictionariesAsTheBlocksGrow) {
  const Bytes noise = make_incompressible(1200u << 10, 72);
  struct Part {
    Bytes data;
    const char* dict;
    uint8_t dict_byte;
  } parts[] = {{make_text(300000, 73), "1MiB", 16},
               {noise, "2MiB", 18},
               {make_text(100000, 74), "4MiB", 20}};
  parts[1].data.insert(parts[1].data.end(), noise.begin(), noise.end());
  std::vector<BlockPlan> blocks;
  Bytes data;
  for (const Part& p : parts) {
    BlockPlan b;
    b.header_body = lzma2_header(p.dict_byte);
    b.lzma2 = lzma2_raw(p.data, std::string("preset=6,dict=") + p.dict);
    b.plain = p.data;
    blocks.push_back(b);
    data.insert(data.end(), p.data.begin(), p.data.end());
  }
  const Bytes stream = build_stream(1, blocks).bytes;
  ASSERT_EQ(xz_decompress(stream), data);
  const std::string in = input(stream);
  for (const char* mode : modes) {
    ToolRun r = unxz(mode, in, output());
    EXPECT_EQ(r.status, 0) << mode << r.stderr_text;
    EXPECT_EQ(read_file(output()), data) << mode;
    fs::remove(output());
  }
}

TEST_F(UnxzTool, RefusedStreamPrintsTheMessageAndLeavesOutAsItWas) {
  const std::string in = input(xz_compress(make_text(1000, 71), "--check=crc64"));
  for (bool out_existed : {false, true}) {
    for (const char* mode : modes) {
      if (out_existed) write(output(), Bytes{'o', 'l', 'd'});
      ToolRun r = unxz(mode, in, output());
      EXPECT_EQ(r.status, 1) << mode;
      EXPECT_EQ(r.stderr_text,
                "Input was encoded with settings that are not supported by this XZ decoder\n");
      if (out_existed) {
        EXPECT_EQ(read_file(output()), (Bytes{'o', 'l', 'd'})) << mode;
        EXPECT_EQ(out_entries(), std::vector<std::string>{"out"}) << mode;
      } else {
        EXPECT_TRUE(out_entries().empty()) << mode;
      }
    }
  }
}

// The output is sized from the Index; when the blocks disagree with it the verdict
// must still be the boot path's, which sees an unlimited output.
TEST_F(UnxzTool, IndexThatDisagreesWithTheBlocksGetsTheBootPathsVerdict) {
  auto block = [](const Bytes& data, size_t indexed_size) {
    BlockPlan b;
    b.header_body = lzma2_header(0);
    b.lzma2 = lzma2_stored(data, true);
    b.lzma2.push_back(0x00);
    b.plain = Bytes(indexed_size, 'x');  // no check, so only the Index sees it
    return b;
  };
  BlockPlan refused = block(Bytes(10, 'y'), 10);
  refused.header_body[1] = 0x03;  // a last filter other than LZMA2
  const struct {
    const char* name;
    std::vector<BlockPlan> blocks;
  } cases[] = {
      {"understated", {block(Bytes(1000, 'z'), 999)}},
      {"overstated", {block(Bytes(1000, 'z'), 1001)}},
      {"understated before a refused block", {block(Bytes(1000, 'z'), 10), refused}},
  };
  for (const auto& c : cases) {
    const Bytes stream = build_stream(0, c.blocks).bytes;
    DriverResult boot = run_driver(stream, 0);
    ASSERT_EQ(boot.messages.size(), 1u) << c.name;
    ToolRun r = unxz("single-call", input(stream), output());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.stderr_text, boot.messages[0] + "\n") << c.name;
    EXPECT_TRUE(out_entries().empty()) << c.name;
  }
}

struct OutputCase {
  const char* name;
  std::string (*output)(const std::string& out_dir);
  const char* reason;
  bool fails_for_root;
};

const OutputCase output_cases[] = {
    {"Directory", [](const std::string& d) { return d; }, "Is a directory", true},
    {"UnderARegularFile",
     [](const std::string& d) {
       write(d + "/file", Bytes{1});
       return d + "/file/out";
     },
     "Not a directory", true},
    {"InAMissingDirectory", [](const std::string& d) { return d + "/missing/out"; },
     "No such file or directory", true},
    {"FullDevice", [](const std::string&) { return std::string("/dev/full"); },
     "No space left on device", true},
    {"UnwritableDirectory",
     [](const std::string& d) {
       chmod(d.c_str(), 0555);
       return d + "/out";
     },
     "Permission denied", false},
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class UnxzOutput : public UnxzTool, public testing::WithParamInterface<OutputCase> {};

TEST_P(UnxzOutput, FailsWithAClearMessageAndLeavesNoFile) {
  const OutputCase& c = GetParam();
  if (!c.fails_for_root && geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  if (std::string(c.name) == "FullDevice" && access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full";
  const std::string in = input(xz_compress(make_text(100000, 75), "--check=crc32"));
  const std::string out = c.output(out_dir_);
  const std::vector<std::string> before = out_entries();
  for (const char* mode : modes) {
    ToolRun r = unxz(mode, in, out);
    EXPECT_EQ(r.status, 2) << mode;
    EXPECT_EQ(r.stderr_text, "orvane-unxz: cannot write " + out + ": " + c.reason + "\n") << mode;
    EXPECT_EQ(out_entries(), before) << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnxzOutput, testing::ValuesIn(output_cases),
                         [](const testing::TestParamInfo<OutputCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(UnxzTool, DeviceIsWrittenInPlace) {
  const std::string in = input(xz_compress(make_text(10000, 76), "--check=crc32"));
  for (const char* mode : modes) {
    ToolRun r = unxz(mode, in, "/dev/null");
    EXPECT_EQ(r.status, 0) << mode << r.stderr_text;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << mode;
  }
}

// A file in place is replaced as writing it would: its mode stays, and a symbolic
// link to it stays a link.
TEST_F(UnxzTool, ReplacesAnExistingFileAsWritingItWould) {
  const Bytes data = make_text(20000, 78);
  const std::string in = input(xz_compress(data, "--check=crc32"));
  for (const char* mode : modes) {
    write(output("file"), Bytes{'o', 'l', 'd'});
    chmod(output("file").c_str(), 0640);
    fs::create_symlink("file", output("link"));
    ToolRun r = unxz(mode, in, output("link"));
    EXPECT_EQ(r.status, 0) << mode << r.stderr_text;
    EXPECT_TRUE(fs::is_symlink(output("link"))) << mode;
    EXPECT_EQ(read_file(output("file")), data) << mode;
    struct stat st;
    ASSERT_EQ(stat(output("file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << mode;
    EXPECT_EQ(out_entries(), (std::vector<std::string>{"file", "link"})) << mode;
    fs::remove(output("file"));
    fs::remove(output("link"));
  }
}

TEST_F(UnxzTool, InterruptedRunLeavesNoFile) {
  const std::string in = input(large_stream());
  pid_t pid = start({"--multi-call", in, output()});
  ASSERT_GT(pid, 0);
  // The temporary file appears before the decode starts; interrupt the decode.
  temporary_appears();
  kill(pid, SIGTERM);
  ToolRun r = finish(pid);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.stderr_text;
  EXPECT_TRUE(out_entries().empty());
}

// Peak memory of whole runs, measured; the bounds are loose. They guard against an
// output that is allocated more than once or far too large, and against multi-call
// mode holding the output at all (it needs the input and one window).
TEST_F(UnxzTool, PeakMemoryIsAboutTheInputAndTheOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#endif
#endif
  const std::string in = input(large_stream());
  const long in_kib = (long)(large_stream().size() >> 10);
  const long out_kib = (long)(large_data().size() >> 10);
  const long window_kib = 1024;  // the dictionary of preset 1
  const struct {
    const char* mode;
    std::vector<std::string> args;
    long files_kib;
  } runs[] = {{"single-call", {in, output()}, in_kib + out_kib},
              {"multi-call", {"--multi-call", in, output()}, in_kib + window_kib}};
  for (const auto& run : runs) {
    ToolRun r = finish(start(run.args, true));
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    std::printf("%s: peak %ld KiB for %ld KiB of input and output or window\n", run.mode,
                r.peak_kib, run.files_kib);
    EXPECT_LT(r.peak_kib, run.files_kib + 8 * 1024) << run.mode;
    EXPECT_EQ(read_file(output()), large_data());
    fs::remove(output());
  }
}

TEST_F(UnxzTool, HelpAndWrongCall) {
  EXPECT_EQ(finish(start({"--help"})).status, 0);
  EXPECT_EQ(finish(start({"only-one-argument"})).status, 2);
  ToolRun missing = finish(start({root_ + "/missing.xz", output()}));
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.stderr_text,
            "orvane-unxz: cannot read " + root_ + "/missing.xz: No such file or directory\n");
  EXPECT_TRUE(out_entries().empty());
}

// A folder, an endless device or pipe and a huge sparse file: each is refused with
// its message and exit status 2, in bounded memory and with no file left. The
// limit on the address space makes a tool that reads them whole fail at once.
TEST_F(UnxzTool, UnreadableEndlessOrHugeInputIsRefused) {
  const std::string sparse = root_ + "/sparse.xz";
  ASSERT_EQ(run_command("truncate -s 4400000000 " + sparse).exit_status, 0);
  const std::string out = output();
  const struct {
    const char* what;
    std::string before, in;
    std::string message;
  } cases[] = {
      {"folder", "", root_, "orvane-unxz: cannot read " + root_ + ": Is a directory\n"},
      {"sparse file of 4.4 GB", "", sparse,
       "orvane-unxz: " + sparse + " is larger than 4 GiB - 1 byte, the decoder's limit\n"},
      // Endless: the memory runs out before the 4 GiB that the decoder could take.
      {"endless device", "", "/dev/zero", "orvane-unxz: cannot read /dev/zero: Cannot allocate memory\n"},
      {"endless pipe", "yes | ", "/dev/stdin",
       "orvane-unxz: cannot read /dev/stdin: Cannot allocate memory\n"},
  };
  for (const auto& c : cases) {
    if (under_address_sanitizer() && std::string(c.what).find("endless") == 0) continue;
    for (const char* mode : modes) {
      const std::string flag = std::string(mode) == "multi-call" ? "--multi-call " : "";
      CommandRun r = run_command("(" + c.before + "(" + memory_limit() + "exec " + ORVANE_UNXZ + " " +
                                 flag + c.in + " " + out + ")) 2>&1 >/dev/null");
      EXPECT_EQ(r.exit_status, 2) << c.what << ", " << mode;
      EXPECT_EQ(r.output, c.message) << c.what << ", " << mode;
      EXPECT_TRUE(out_entries().empty()) << c.what << ", " << mode;
    }
  }
  fs::remove(sparse);
}

// The reading itself, with limits small enough to watch: a regular file is judged
// by its size, a device or a pipe is read in bounded steps and left once past the
// limit.
TEST(UnxzInput, StopsAsSoonAsTheInputPassesTheLimit) {
  constexpr uint64_t limit = 1 << 20;
  char folder[] = "/tmp/unxz-input-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/in";
  for (uint64_t size : {limit, limit + 1, (uint64_t)4400000000u}) {
    std::ofstream(file).close();
    ASSERT_EQ(truncate(file.c_str(), (off_t)size), 0);
    InputFile in;
    const uint64_t largest = size == 4400000000u ? 0xFFFFFFFFu : limit;
    EXPECT_EQ(in.open(file.c_str(), largest), size <= largest ? InputFile::ok : InputFile::too_large)
        << size;
    if (size <= largest) {
      EXPECT_EQ(in.size(), size);
    }
  }
  unlink(file.c_str());
  rmdir(folder);

  InputFile zero;
  EXPECT_EQ(zero.open("/dev/zero", limit), InputFile::too_large);

  // A pipe whose writer never stops: what the reader took before it stopped is at
  // most the limit, one step of reading and what the pipe holds.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int pipe_room = fcntl(ends[1], F_GETPIPE_SZ);
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  std::atomic<uint64_t> written{0};
  std::thread writer([&] {
    std::vector<char> chunk(1 << 16, 'x');
    for (;;) {
      ssize_t n = ::write(ends[1], chunk.data(), chunk.size());
      if (n <= 0) break;
      written += (uint64_t)n;
    }
    close(ends[1]);
  });
  InputFile piped;
  EXPECT_EQ(piped.read(ends[0], limit), InputFile::too_large);
  close(ends[0]);
  writer.join();
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_LE(written.load(), limit + (1 << 20) + (uint64_t)pipe_room + (1 << 16));
}

// Another process truncates the input during the run, after the tool has taken it
// in. A FIFO as OUT holds the tool right there: its open waits for the reader.
TEST_F(UnxzTool, InputTruncatedDuringTheRun) {
  const Bytes data = make_text(3u << 20, 79);
  const std::string in_path = root_ + "/in.xz";
  const std::string fifo = root_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* mode : modes) {
    write(in_path, xz_compress(data, "--check=crc32 -0"));
    pid_t pid = start(arguments(mode, in_path, fifo));
    ASSERT_GT(pid, 0);
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(truncate(in_path.c_str(), 0), 0);
    Bytes got;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
    close(fd);
    ToolRun r = finish(pid);
    EXPECT_EQ(r.status, 0) << mode << r.stderr_text;
    EXPECT_EQ(got, data) << mode;
  }
}

// Every signal that ends a process by default and can be caught: the run ends by
// it, as it would have, and leaves no temporary file.
struct SignalCase {
  const char* name;
  int number;
};

const SignalCase signal_cases[] = {
    {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},
    {"SIGILL", SIGILL},       {"SIGTRAP", SIGTRAP},     {"SIGABRT", SIGABRT},
    {"SIGBUS", SIGBUS},       {"SIGFPE", SIGFPE},       {"SIGUSR1", SIGUSR1},
    {"SIGSEGV", SIGSEGV},     {"SIGUSR2", SIGUSR2},     {"SIGPIPE", SIGPIPE},
    {"SIGALRM", SIGALRM},     {"SIGTERM", SIGTERM},     {"SIGSTKFLT", SIGSTKFLT},
    {"SIGXCPU", SIGXCPU},     {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
    {"SIGIO", SIGIO},         {"SIGPWR", SIGPWR},       {"SIGSYS", SIGSYS},
    {"SIGRTMIN", 0},          {"SIGRTMAX", -1},
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class UnxzSignal : public UnxzTool, public testing::WithParamInterface<SignalCase> {};

TEST_P(UnxzSignal, EndsTheRunAndLeavesNoFile) {
  const SignalCase& c = GetParam();
  const int number = c.number == 0 ? SIGRTMIN : c.number == -1 ? SIGRTMAX : c.number;
  // The address sanitizer reports these faults itself and keeps their handlers.
  if (under_address_sanitizer() && (number == SIGSEGV || number == SIGBUS || number == SIGFPE))
    GTEST_SKIP() << "the sanitizer handles " << c.name;
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const std::string in = input(large_stream());
  pid_t pid = start({"--multi-call", in, output()});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(temporary_appears());
  kill(pid, number);
  ToolRun r = finish(pid);
  EXPECT_EQ(r.status, 128 + number) << r.stderr_text;
  EXPECT_TRUE(out_entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnxzSignal, testing::ValuesIn(signal_cases),
                         [](const testing::TestParamInfo<SignalCase>& i) {
                           return std::string(i.param.name);
                         });

// A file-size limit fails the write instead of ending the process by SIGXFSZ.
TEST_F(UnxzTool, FileSizeLimitIsACannotWrite) {
  const std::string in = input(xz_compress(make_text(3u << 20, 80), "--check=crc32 -0"));
  for (const char* mode : modes) {
    const std::string flag = std::string(mode) == "multi-call" ? "--multi-call " : "";
    CommandRun r = unxz_in_shell("ulimit -f 1024; ", flag + in + " " + output());
    EXPECT_EQ(r.exit_status, 2) << mode;
    EXPECT_EQ(r.output, "orvane-unxz: cannot write " + output() + ": File too large\n") << mode;
    EXPECT_TRUE(out_entries().empty()) << mode;
  }
}

// An OUT name as long as the file system takes: the temporary name beside it
// stays within the limit too.
TEST_F(UnxzTool, LongOutputName) {
  const Bytes data = make_text(20000, 81);
  const std::string in = input(xz_compress(data, "--check=crc32"));
  const std::string name(250, 'n');
  for (const char* mode : modes) {
    ToolRun r = unxz(mode, in, output(name));
    EXPECT_EQ(r.status, 0) << mode << r.stderr_text;
    EXPECT_EQ(read_file(output(name)), data) << mode;
    EXPECT_EQ(out_entries(), std::vector<std::string>{name}) << mode;
    fs::remove(output(name));
  }
}

// A symbolic link to a missing file as OUT: writing through it creates that file,
// as writing in place would, and the link stays.
TEST_F(UnxzTool, DanglingLinkGetsItsTarget) {
  const Bytes data = make_text(20000, 82);
  const std::string in = input(xz_compress(data, "--check=crc32"));
  fs::create_directory(output("sub"));
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link name, its content
    std::string target;                                      // in out/
  } cases[] = {
      {"beside it", {{"link", "target"}}, "target"},
      {"in a folder below", {{"link", "sub/target"}}, "sub/target"},
      {"by an absolute path", {{"link", out_dir_ + "/target"}}, "target"},
      {"through a second link", {{"link", "sub/link2"}, {"sub/link2", "../target"}}, "target"},
  };
  for (const auto& c : cases) {
    for (const char* mode : modes) {
      for (const auto& l : c.links) fs::create_symlink(l.second, output(l.first));
      ToolRun r = unxz(mode, in, output("link"));
      EXPECT_EQ(r.status, 0) << c.what << ", " << mode << r.stderr_text;
      EXPECT_TRUE(fs::is_symlink(output("link"))) << c.what << ", " << mode;
      EXPECT_EQ(read_file(output(c.target)), data) << c.what << ", " << mode;
      std::vector<std::string> expected = {"link", "sub"};
      if (c.target == "target") expected.push_back("target");
      EXPECT_EQ(out_entries(), expected) << c.what << ", " << mode;
      EXPECT_EQ(fs::directory_iterator(output("sub")) == fs::directory_iterator(),
                c.target != "sub/target" && c.links.size() == 1)
          << c.what << ", " << mode;
      for (const auto& l : c.links) fs::remove(output(l.first));
      fs::remove(output(c.target));
    }
  }
}

// Multi-call mode takes the dictionary from the arena, whose blocks are below
// 2 GiB: it decodes up to 1.5 GiB and refuses 2 and 3 GiB with the limit in the
// message, while single-call mode decodes them all.
TEST_F(UnxzTool, MultiCallDictionaryLimit) {
  const Bytes data(5000, 'd');
  const std::string refused_note = " MiB dictionary is beyond --multi-call's limit of 1.5 GiB (the "
                                   "arena's blocks are below 2 GiB); single-call mode has no such limit\n";
  const struct {
    uint8_t dict_byte;
    const char* size;
    bool multi_call_decodes;
  } cases[] = {{37, "1536", true}, {38, "2048", false}, {39, "3072", false}};
  for (const auto& c : cases) {
    BlockPlan b;
    b.header_body = lzma2_header(c.dict_byte);
    b.lzma2 = lzma2_stored(data, true);
    b.lzma2.push_back(0x00);
    b.plain = data;
    const std::string in = input(build_stream(1, {b}).bytes);
    for (const char* mode : modes) {
      ToolRun r = unxz(mode, in, output());
      const bool decodes = std::string(mode) == "single-call" || c.multi_call_decodes;
      EXPECT_EQ(r.status, decodes ? 0 : 1) << c.size << " MiB, " << mode;
      if (decodes) {
        EXPECT_EQ(read_file(output()), data) << c.size << " MiB, " << mode;
        fs::remove(output());
      } else {
        EXPECT_EQ(r.stderr_text, "XZ decompressor ran out of memory\norvane-unxz: the stream's " +
                                     std::string(c.size) + refused_note)
            << mode;
        EXPECT_TRUE(out_entries().empty()) << mode;
      }
    }
  }
}

}  // namespace
