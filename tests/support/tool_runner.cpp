#include "tool_runner.h"

#include "tool_frame.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SKYDUMP_BUILT
#error "SKYDUMP_BUILT must name the built skydump"
#endif

namespace
{

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

int openFlags(Redirect redirect)
{
    switch (redirect) {
    case Redirect::Append:
        return O_WRONLY | O_CREAT | O_APPEND;
    case Redirect::ReadWrite:
        return O_RDWR | O_CREAT;
    case Redirect::Create:
        break;
    }
    return O_WRONLY | O_CREAT | O_TRUNC;
}

ToolRun runArgv(std::vector<std::string> argv, const RunOptions& options)
{
    TempDir capture;
    std::string outPath = options.stdoutPath.empty() ? capture.path("stdout") : options.stdoutPath;
    std::string errPath = capture.path("stderr");
    // A file-size limit would cut the captured output short too, so standard output then
    // goes through a pipe, which no limit applies to. Not always: a Windows build under
    // the emulator can leave a server process holding the pipe open after it exits.
    int outPipe[2] = {-1, -1};
    bool piped = options.fileSizeLimit >= 0 || options.stdoutClosed || options.stdoutPipe;
    if (piped && options.stdoutPath.empty() && pipe(outPipe) != 0)
        return ToolRun{};
    // The reader goes before the program starts: its first write finds no reader.
    if (options.stdoutClosed) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), openFlags(options.stdoutRedirect), 0600);
        int err = options.stderrPath.empty()
                      ? open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                      : open(options.stderrPath.c_str(), openFlags(options.stderrRedirect), 0600);
        int nothing = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || nothing < 0)
            _exit(126);
        dup2(nothing, 0);
        if (options.stdoutFull) {
            int full = open("/dev/full", O_WRONLY);
            if (full < 0)
                _exit(126);
            dup2(full, 1);
        } else if (outPipe[1] >= 0) {
            dup2(outPipe[1], 1);
            close(outPipe[0]);
            close(outPipe[1]);
        } else {
            dup2(out, 1);
        }
        dup2(err, 2);
        // Closed as a shell's ">&-" closes them, after every descriptor above was made.
        if (options.stdoutShut || options.streamsShut)
            close(1);
        if (options.streamsShut) {
            close(0);
            close(2);
        }
        if (options.umask >= 0)
            umask(mode_t(options.umask));
        // No core file of a program ended by SIGQUIT is left in the working directory.
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // As a shell starts a program: what it does on a broken pipe or past the size
        // limit is its own doing. Not the emulator's: it is a Linux program that would die
        // of SIGXFSZ for the Windows program it runs, which Windows would give a failed
        // write instead.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, underEmulator() ? SIG_IGN : SIG_DFL);
        // Nothing blocked, whatever the test process holds off (a platform test that
        // completed an output holds the ending signals off, as skydump does).
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.fileSizeLimit >= 0) {
            struct rlimit limit = {rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.memoryLimit >= 0) {
            struct rlimit limit = {rlim_t(options.memoryLimit), rlim_t(options.memoryLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.uid >= 0 &&
            (setgid(gid_t(options.uid)) != 0 || setuid(uid_t(options.uid)) != 0))
            _exit(125);
        std::vector<char*> raw;
        for (std::string& arg : argv)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        std::string file = argv[0];
        if (options.emptyArgv) {
            char* none[] = {nullptr};
            execve(file.c_str(), none, environ);
        } else {
            execvp(file.c_str(), raw.data());
        }
        _exit(127);
    }
    ToolRun run;
    if (options.started != nullptr)
        *options.started = int(child);
    if (options.stdoutClosed)
        close(outPipe[1]);
    if (outPipe[0] >= 0) {
        // Read to the end before waiting, so that a long output cannot fill the pipe.
        close(outPipe[1]);
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(outPipe[0], buffer, sizeof buffer)) != 0) {
            if (got > 0)
                run.out.append(buffer, size_t(got));
            else if (errno != EINTR)
                break;
        }
        close(outPipe[0]);
    }
    int wstatus = 0;
    if (child > 0 && waitpid(child, &wstatus, 0) == child) {
        if (WIFEXITED(wstatus))
            run.status = WEXITSTATUS(wstatus);
        else if (WIFSIGNALED(wstatus))
            run.status = 128 + WTERMSIG(wstatus);
    }
    if (outPipe[0] < 0 && !options.stdoutClosed)
        run.out = slurp(outPath);
    if (options.stderrPath.empty())
        run.err = slurp(errPath);
    return run;
}

} // namespace

std::string toolPath(Tool tool)
{
    return tool == Tool::Skydump ? envOr("SKYDUMP", SKYDUMP_BUILT)
                                 : envOr("SKYLOAD", SKYLOAD_BUILT);
}

std::string windowsPath(const std::string& path)
{
    if (!underEmulator())
        return path;
    ToolRun run = runCommand({"winepath", "-w", path});
    std::string name = run.out.substr(0, run.out.find_first_of("\r\n"));
    return run.status == 0 && !name.empty() ? name : path;
}

std::string invokedName(Tool tool)
{
    return windowsPath(toolPath(tool));
}

bool underEmulator()
{
    return !envOr("SKY_EMULATOR", "").empty();
}

ToolRun runTool(Tool tool, const std::vector<std::string>& args, const RunOptions& options)
{
    std::vector<std::string> argv = options.wrapper;
    if (underEmulator())
        argv.push_back(envOr("SKY_EMULATOR", ""));
    argv.push_back(toolPath(tool));
    argv.insert(argv.end(), args.begin(), args.end());
    return runArgv(argv, options);
}

ToolRun runNativeTool(Tool tool, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {tool == Tool::Skydump ? SKYDUMP_BUILT : SKYLOAD_BUILT};
    argv.insert(argv.end(), args.begin(), args.end());
    return runArgv(argv, {});
}

ToolRun runCommand(const std::vector<std::string>& argv)
{
    return runArgv(argv, {});
}

std::string screen(const std::string& text)
{
    if (!underEmulator())
        return text;
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

namespace
{

std::string bannerText(Tool tool, const std::string& stamp)
{
    std::string name = tool == Tool::Skydump ? "skydump" : "skyload";
    return name + " - v1.01\nCompiled " + stamp + "\n";
}

} // namespace

std::string bannerOf(Tool tool)
{
    // Programs built elsewhere (the Windows ones) carry their own build's stamp.
    return screen(bannerText(tool, envOr("SKY_EXPECTED_STAMP", BUILD_TIMESTAMP)));
}

std::string nativeBannerOf(Tool tool)
{
    return bannerText(tool, BUILD_TIMESTAMP);
}

bool haveProgram(const std::string& program)
{
    std::string path = envOr("PATH", "/usr/bin:/bin");
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

FifoReader::FifoReader(const std::vector<std::string>& argv, const std::string& fifo)
    : fifo_(fifo), thread_([this, argv] {
          run_ = runCommand(argv);
          done_ = true;
      })
{
}

FifoReader::~FifoReader()
{
    if (thread_.joinable())
        finish();
}

ToolRun FifoReader::finish()
{
    // Opening the FIFO for writing, without waiting, succeeds only while it has a reader;
    // closing it again gives that reader the end of the file. A reader that has its data
    // already reads on to the end unharmed.
    while (!done_) {
        int writer = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread_.join();
    return run_;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "skytest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    root_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}
