// How the server takes connections, shaped like an object store's front end so that a client is
// measured against storage as it meets it in use: a connection stays open for many requests and
// some idle seconds, a burst of connections is queued by the kernel instead of dropped, and
// every connection is served by a thread of its own, so object reads never wait for one another.
#pragma once

#include <httplib.h>

#include <cstdint>

namespace fake {

//! Requests one connection may carry, and seconds it may sit idle, before the server closes it.
constexpr size_t KEEP_ALIVE_REQUESTS = 1000;
constexpr time_t KEEP_ALIVE_IDLE_SECONDS = 10;

//! Runs each accepted connection on a thread of its own and counts them.
class ConnectionThreads : public httplib::TaskQueue {
public:
	void enqueue(std::function<void()> fn) override;
	//! Waits a short while for open connections to end; a client that holds an idle connection
	//! open does not hold up the server's exit.
	void shutdown() override;

	//! Connections accepted since the server started.
	static int64_t Accepted();
};

//! Keep-alive, the listen queue and the connection threads. Call before binding the port.
void ConfigureConnections(httplib::Server &http);
//! Call once the port is bound: lengthens the listen queue the HTTP library made.
void WidenListenQueue();

} // namespace fake
