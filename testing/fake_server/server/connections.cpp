#include "connections.hpp"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fake {

namespace {

std::atomic<int64_t> accepted {0};
// Process-wide rather than members: a connection thread still waiting on an idle client when the
// server exits must not touch a destroyed queue.
std::mutex running_lock;
std::condition_variable connection_ended;
size_t running = 0;
// The HTTP library listens with a queue of 5: a burst of new connections (a scan opening one
// per thread, several clients at once) overflows it and each dropped connection retries its
// handshake a second later.
std::atomic<int> listen_socket {-1};

} // namespace

void ConnectionThreads::enqueue(std::function<void()> fn) {
	accepted++;
	{
		std::lock_guard<std::mutex> guard(running_lock);
		running++;
	}
	std::thread([fn]() {
		fn();
		std::lock_guard<std::mutex> guard(running_lock);
		running--;
		connection_ended.notify_all();
	}).detach();
}

void ConnectionThreads::shutdown() {
	std::unique_lock<std::mutex> guard(running_lock);
	connection_ended.wait_for(guard, std::chrono::seconds(2), [] { return running == 0; });
}

int64_t ConnectionThreads::Accepted() {
	return accepted.load();
}

void ConfigureConnections(httplib::Server &http) {
	http.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
	http.set_keep_alive_timeout(KEEP_ALIVE_IDLE_SECONDS);
	http.new_task_queue = [] { return new ConnectionThreads(); };
	http.set_socket_options([](int sock) {
		httplib::default_socket_options(sock);
		listen_socket = sock;
	});
}

void WidenListenQueue() {
	int sock = listen_socket.load();
	if (sock >= 0) {
		// Listening again on a listening socket only changes its queue length.
		listen(sock, SOMAXCONN);
	}
}

} // namespace fake
