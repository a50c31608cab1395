#include "platform/process.h"

#include "platform/posix/children.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int error) { return {error, std::system_category()}; }

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);  // never retried: on Linux the descriptor is gone even on EINTR
}

// Descriptors handed to a child are moved above the three standard ones, so putting one
// in place of standard input, output or error never overwrites another.
int above_standard_handles(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int error = errno;
    close_fd(fd);
    errno = error;
    return moved;
}

struct SpawnJob {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int handles[3] = {-1, -1, -1};  // what becomes the child's 0, 1 and 2; -1 keeps the program's own
    pid_t pid = -1;
    int error = 0;
    bool done = false;
};

void mark_all_close_on_exec(int from) {
    if (::close_range(static_cast<unsigned>(from), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    rlimit limit{};
    int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<int>(limit.rlim_cur)
                   : 65536;
    for (int fd = from; fd < last; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Runs in the new child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_child(const SpawnJob& job, int status_fd, pid_t parent) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);

    // The child goes when the thread that forked it goes; that thread lives as long as
    // the program. If the program died before this line, the child is already orphaned.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);

    for (int target = 0; target < 3; ++target) {
        if (job.handles[target] >= 0) {
            if (::dup2(job.handles[target], target) < 0) goto failed;
        } else {
            ::fcntl(target, F_SETFD, 0);
        }
    }
    mark_all_close_on_exec(3);

    {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    ::execve(job.path, job.argv, job.envp);

failed:
    int error = errno;
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
}

// Forks every child from one thread that lives as long as the program (a child's death
// signal fires when the thread that forked it ends), and reaps children whose owners let
// them go without waiting. Never destroyed: its threads run until the process ends.
class ChildService {
public:
    static ChildService& instance() {
        static ChildService* service = new ChildService();
        return *service;
    }

    void spawn(SpawnJob& job) {
        if (!started_) {
            job.error = EAGAIN;
            return;
        }
        std::unique_lock lock(mutex_);
        jobs_.push_back(&job);
        work_.notify_all();
        done_.wait(lock, [&] { return job.done; });
    }

    void reap_later(pid_t pid, std::function<void(bool)> then) {
        if (!started_) {
            if (then) then(false);
            return;
        }
        std::lock_guard lock(mutex_);
        orphans_.push_back({pid, std::move(then)});
        work_.notify_all();
    }

private:
    ChildService() {
        // The service's threads never take a signal meant for the program; children
        // start from a fully blocked mask and reset it themselves.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread([this] { spawner_loop(); }).detach();
            std::thread([this] { reaper_loop(); }).detach();
            started_ = true;
        } catch (const std::system_error&) {
            started_ = false;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void spawner_loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return !jobs_.empty(); });
            SpawnJob* job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            fork_child(*job);
            lock.lock();
            job->done = true;
            done_.notify_all();
        }
    }

    // Looks at every child it was given in turn, so one that runs for long (a file
    // manager's window) holds up none of the others.
    void reaper_loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (orphans_.empty()) {
                work_.wait(lock, [&] { return !orphans_.empty(); });
            } else {
                work_.wait_for(lock, std::chrono::milliseconds(50));
            }
            std::vector<Orphan> ended;
            std::erase_if(orphans_, [&](Orphan& orphan) {
                int status = 0;
                pid_t result = ::waitpid(orphan.pid, &status, WNOHANG);
                if (result == 0 || (result < 0 && errno == EINTR)) return false;
                orphan.success = result == orphan.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
                ended.push_back(std::move(orphan));
                return true;
            });
            lock.unlock();
            for (Orphan& orphan : ended) {
                if (orphan.then) orphan.then(orphan.success);
            }
            lock.lock();
        }
    }

    static void fork_child(SpawnJob& job) {
        int status_pipe[2];
        if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
            job.error = errno;
            return;
        }
        status_pipe[0] = above_standard_handles(status_pipe[0]);
        status_pipe[1] = above_standard_handles(status_pipe[1]);
        if (status_pipe[0] < 0 || status_pipe[1] < 0) {
            job.error = errno;
            close_fd(status_pipe[0]);
            close_fd(status_pipe[1]);
            return;
        }

        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid == 0) become_child(job, status_pipe[1], parent);
        int fork_error = errno;
        close_fd(status_pipe[1]);
        if (pid < 0) {
            close_fd(status_pipe[0]);
            job.error = fork_error;
            return;
        }

        // The pipe closes at a successful exec; otherwise the child sends why it failed.
        int child_error = 0;
        ssize_t n;
        do {
            n = ::read(status_pipe[0], &child_error, sizeof child_error);
        } while (n < 0 && errno == EINTR);
        close_fd(status_pipe[0]);
        if (n == static_cast<ssize_t>(sizeof child_error)) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            job.error = child_error;
            return;
        }
        job.pid = pid;
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<SpawnJob*> jobs_;
    struct Orphan {
        pid_t pid;
        std::function<void(bool)> then;
        bool success = false;
    };
    std::vector<Orphan> orphans_;
    bool started_ = false;
};

bool is_executable_file(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ExitStatus exit_status_of(int status) {
    if (WIFEXITED(status)) return {false, WEXITSTATUS(status)};
    return {true, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// The program's environment with `extra` added; a name in `extra` replaces the old value.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [extra_name, value] : extra) replaced = replaced || extra_name == name;
        if (!replaced) result.emplace_back(text);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Descriptors opened for one spawn; the child-side ends close when the spawn is over.
struct ChildHandles {
    int null_device = -1;
    int pipe_read[3] = {-1, -1, -1};
    int pipe_write[3] = {-1, -1, -1};

    ~ChildHandles() {
        close_fd(null_device);
        for (int i = 0; i < 3; ++i) {
            close_fd(pipe_read[i]);
            close_fd(pipe_write[i]);
        }
    }
};

}  // namespace

void reap_in_background(int pid, std::function<void(bool)> then) {
    ChildService::instance().reap_later(pid, std::move(then));
}

void ProcessTraits::close(int pid) noexcept {
    ::kill(pid, SIGKILL);
    reap_in_background(pid, {});
}

Process Process::spawn(const ProcessOptions& options, std::error_code& ec) {
    fs::path path = options.program;
    if (options.program.find('/') == std::string::npos) {
        auto found = find_program(options.program, program_search_path());
        if (!found) {
            ec = errno_code(ENOENT);
            return {};
        }
        path = *found;
    }

    std::vector<std::string> argument_texts{options.program};
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment_texts = child_environment(options.environment);
    std::vector<char*> argv = pointers_to(argument_texts);
    std::vector<char*> envp = pointers_to(environment_texts);

    ChildHandles handles;
    SpawnJob job;
    job.path = path.c_str();
    job.argv = argv.data();
    job.envp = envp.data();
    const StdHandle wanted[3] = {options.input, options.output, options.error};
    for (int i = 0; i < 3; ++i) {
        if (wanted[i] == StdHandle::null_device) {
            if (handles.null_device < 0) {
                handles.null_device = above_standard_handles(::open("/dev/null", O_RDWR | O_CLOEXEC));
                if (handles.null_device < 0) {
                    ec = errno_code(errno);
                    return {};
                }
            }
            job.handles[i] = handles.null_device;
        } else if (wanted[i] == StdHandle::pipe) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                ec = errno_code(errno);
                return {};
            }
            handles.pipe_read[i] = ends[0];
            handles.pipe_write[i] = above_standard_handles(ends[1]);
            if (handles.pipe_write[i] < 0) {
                ec = errno_code(errno);
                return {};
            }
            job.handles[i] = handles.pipe_write[i];
        }
    }

    ChildService::instance().spawn(job);
    if (job.pid <= 0) {
        ec = errno_code(job.error ? job.error : EAGAIN);
        return {};
    }
    ec.clear();
    Process process;
    process.handle_.reset(job.pid);
    process.output_ = PipeReader(FileHandle(std::exchange(handles.pipe_read[1], -1)));
    process.error_ = PipeReader(FileHandle(std::exchange(handles.pipe_read[2], -1)));
    return process;
}

unsigned long Process::id() const { return handle_ ? static_cast<unsigned long>(handle_.get()) : 0; }

void Process::kill() {
    if (handle_) ::kill(handle_.get(), SIGKILL);
}

std::optional<ExitStatus> Process::wait(std::stop_token stop) {
    if (handle_ && stop.stop_possible()) {
        // The end is awaited without reaping the child, so its pid stays its own for as
        // long as a stop may still kill it.
        pid_t pid = handle_.get();
        std::stop_callback kill_on_stop(stop, [pid] { ::kill(pid, SIGKILL); });
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    return collect(true);
}

std::optional<ExitStatus> Process::collect(bool block) {
    if (status_ || !handle_) return status_;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(handle_.get(), &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return std::nullopt;  // still running
    // Either way the pid is no longer ours to signal.
    pid_t pid = handle_.release();
    if (result != pid) return std::nullopt;
    status_ = exit_status_of(status);
    return status_;
}

std::optional<fs::path> find_program(std::string_view name, std::string_view search_path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        std::size_t colon = search_path.find(':');
        std::string_view folder = search_path.substr(0, colon);
        if (!folder.empty()) {
            fs::path candidate = fs::path(folder) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

std::string executable_file_name(std::string_view name) { return std::string(name); }

std::string program_search_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace dropvane::platform
