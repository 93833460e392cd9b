/*
 * Runs a child over three pipes and gathers its output in one poll loop. Everything the child
 * needs is built before the fork, so the child only rewires descriptors and execs. The parent then
 * feeds input and drains both outputs in turn, since finishing one stream first could deadlock
 * once another pipe fills. The exit status is collected after both outputs close.
 */
#include "support/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace brevora_test {

namespace {

void MakePipe(int fds[2]) {
	// Close-on-exec drops the original pipe ends at execve, while the dup2 copies on 0, 1 and 2
	// survive. A child still holding in[1] would never see end of input.
	if (pipe2(fds, O_CLOEXEC) != 0) {
		throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
	}
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &input,
                         const std::map<std::string, std::string> &env) {
	// A child that exits early then makes write fail with EPIPE instead of killing this process.
	// The setting is process-wide and stays after return.
	signal(SIGPIPE, SIG_IGN);
	int in[2], out[2], err[2];
	MakePipe(in);
	MakePipe(out);
	MakePipe(err);

	std::vector<std::string> env_strings;
	for (char **e = environ; *e; e++) {
		std::string entry(*e);
		auto name = entry.substr(0, entry.find('='));
		if (env.count(name) == 0) {
			env_strings.push_back(entry);
		}
	}
	for (auto &kv : env) {
		env_strings.push_back(kv.first + "=" + kv.second);
	}
	std::vector<char *> envp, args;
	// These pointers borrow from env_strings, which must not grow from here on.
	for (auto &s : env_strings) {
		envp.push_back(const_cast<char *>(s.c_str()));
	}
	envp.push_back(nullptr);
	for (auto &a : argv) {
		args.push_back(const_cast<char *>(a.c_str()));
	}
	args.push_back(nullptr);

	pid_t pid = fork();
	if (pid < 0) {
		throw std::runtime_error(std::string("fork: ") + strerror(errno));
	}
	if (pid == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		execve(args[0], args.data(), envp.data());
		_exit(127);
	}
	// Without these closes, read would never report end of file.
	close(in[0]);
	close(out[1]);
	close(err[1]);

	ProcessResult result;
	size_t written = 0;
	int in_fd = in[1];
	if (input.empty()) {
		close(in_fd);
		in_fd = -1;
	} else {
		fcntl(in_fd, F_SETFL, O_NONBLOCK);
	}
	bool out_open = true, err_open = true;
	while (out_open || err_open) {
		pollfd fds[3];
		int n = 0;
		int out_index = -1, err_index = -1, in_index = -1;
		if (out_open) {
			fds[n] = {out[0], POLLIN, 0};
			out_index = n++;
		}
		if (err_open) {
			fds[n] = {err[0], POLLIN, 0};
			err_index = n++;
		}
		if (in_fd >= 0) {
			fds[n] = {in_fd, POLLOUT, 0};
			in_index = n++;
		}
		if (poll(fds, n, -1) < 0) {
			if (errno == EINTR) {
				continue;
			}
			break;
		}
		char buffer[65536];
		auto drain = [&](int index, int fd, std::string &sink, bool &open) {
			if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) {
				return;
			}
			auto got = read(fd, buffer, sizeof(buffer));
			if (got > 0) {
				sink.append(buffer, got);
			} else if (got == 0 || errno != EINTR) {
				open = false;
			}
		};
		drain(out_index, out[0], result.out, out_open);
		drain(err_index, err[0], result.err, err_open);
		if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
			auto put = write(in_fd, input.data() + written, input.size() - written);
			if (put > 0) {
				written += put;
			}
			// The child stopped reading, so the remaining input is dropped.
			if (put < 0 && errno != EAGAIN && errno != EINTR) {
				written = input.size();
			}
			if (written >= input.size()) {
				close(in_fd);
				in_fd = -1;
			}
		}
	}
	if (in_fd >= 0) {
		close(in_fd);
	}
	close(out[0]);
	close(err[0]);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// Death by signal 9 gives 137.
	result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result;
}

} // namespace brevora_test
