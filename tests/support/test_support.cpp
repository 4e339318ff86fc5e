/*
 * Provides file and process helpers for tests. These include per-call temporary directories,
 * whole-file reads and writes, FIFO creation and running a program with its stdout and stderr
 * captured. run_program forks and execs the program with output redirected into files in a fresh
 * directory, then reads the files back and deletes the directory. compile_generated uses it to run
 * the host compiler, named by PS2_HOST_CXX, as a syntax-only check of a generated source.
 */
#include "support/test_support.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace test_support {

fs::path fresh_dir(const std::string& name)
{
    // The process id plus a per-process counter make each name unique; remove_all clears a
    // leftover directory with the same name.
    static std::atomic<unsigned> counter{0};
    fs::path dir = fs::temp_directory_path() /
                   ("ps2t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string read_text(const fs::path& path)
{
    // A missing file gives an empty string, because nothing is read from the failed stream.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void make_fifo(const fs::path& path)
{
    // Permission 0600 gives read and write access to the owner only.
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the FIFO " + path.string());
}

run_result run_program(const std::string& program, const std::vector<std::string>& args)
{
    fs::path dir = fresh_dir("run");
    fs::path out_path = dir / "out", err_path = dir / "err";
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The redirect happens in the child before execv, so the program inherits the files; exit
        // code 127 reports a failed redirect or exec.
        if (!std::freopen(out_path.c_str(), "w", stdout) || !std::freopen(err_path.c_str(), "w", stderr))
            ::_exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run_result result;
    // A signal-killed child maps to 128 plus the signal, so SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    fs::remove_all(dir);
    return result;
}

run_result compile_generated(const fs::path& source, const std::vector<std::string>& extra_flags)
{
    // -fsyntax-only produces no output file; putting the test include directory first lets
    // generated sources find the stub ps2 headers, and the source's own directory resolves headers
    // generated beside it.
    std::vector<std::string> args{"-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-pedantic-errors",
                                  "-I", PS2_TEST_INCLUDE_DIR, "-I", source.parent_path().string()};
    args.insert(args.end(), extra_flags.begin(), extra_flags.end());
    args.push_back(source.string());
    return run_program(PS2_HOST_CXX, args);
}

fs::path fixture(const std::string& name)
{
    return fs::path(PS2_FIXTURE_DIR) / name;
}

}  // namespace test_support
