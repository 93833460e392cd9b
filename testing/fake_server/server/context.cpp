/*
 * Wraps endpoint handlers in the steps a request passes through and gives them shared ways to
 * answer. Route journals the request, plays out a scripted fault, then takes the model's lock for
 * the request scripts, the token check and, unless told otherwise, the handler; last it writes the
 * status back to the journal entry. Control wraps its handlers only in the lock and error
 * handling. Both wrappers capture the context by pointer, so it has to outlive the HTTP server,
 * and `http` must be set before a route is registered.
 */
#include "context.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace fake {

namespace {

// The scheme is matched exactly, case included, and something must follow it: "Bearer " alone
// yields "", which Authenticate takes as no token.
std::string BearerToken(const httplib::Request &req) {
	auto value = req.get_header_value("Authorization");
	const std::string prefix = "Bearer ";
	if (value.size() <= prefix.size() || value.compare(0, prefix.size(), prefix) != 0) {
		return "";
	}
	return value.substr(prefix.size());
}

// A handler that sets no status leaves -1, and the HTTP library fills in 200 or 206 only after the
// handler returns. The journal is written before that, so the same choice is made here.
int FinalStatus(const httplib::Request &req, const httplib::Response &res) {
	if (res.status != -1) {
		return res.status;
	}
	return req.ranges.empty() ? 200 : 206;
}

// Truncation wins over chunking when a fault asks for both. The body is held by a shared pointer
// because the library calls the providers after this function has returned.
void SendFaultBody(httplib::Response &res, const Fault &fault, const std::string &type) {
	auto body = std::make_shared<std::string>(fault.body);
	if (fault.truncate_at >= 0) {
		// With a 10-byte body and truncate_at 4, the answer announces 10 bytes, the first call
		// sends 4, and the next, at offset 4, fails. A larger truncate_at is clamped to the body's
		// size.
		auto cut = std::min<size_t>(static_cast<size_t>(fault.truncate_at), body->size());
		res.set_content_provider(body->size(), type.c_str(),
		                         [body, cut](size_t offset, size_t, httplib::DataSink &sink) {
			                         if (offset < cut) {
				                         sink.write(body->data() + offset, cut - offset);
				                         return true;
			                         }
			                         return false; // the connection closes short of the announced length
		                         });
		return;
	}
	if (fault.chunk_size > 0) {
		auto size = static_cast<size_t>(fault.chunk_size);
		res.set_chunked_content_provider(type.c_str(), [body, size](size_t offset, httplib::DataSink &sink) {
			if (offset >= body->size()) {
				sink.done();
				return true;
			}
			// Pauses before each piece but the first. A 10-byte body in pieces of 4 goes out as 4,
			// 4 and 2 bytes, and the call at offset 10 ends the stream.
			if (offset > 0) {
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
			sink.write(body->data() + offset, std::min(size, body->size() - offset));
			return true;
		});
		return;
	}
	res.set_content(*body, type.c_str());
}

// Lets the normal answer's body through up to `cut_after` bytes, then closes the connection, as
// a network fault would. The counting wraps the sink, so any content provider can be cut.
void CutBody(httplib::Response &res, size_t cut_after) {
	// A plain body has no provider to wrap, so it is turned into one first, unless it already fits
	// within the limit.
	if (!res.content_provider_) {
		if (res.body.size() <= cut_after) {
			return;
		}
		auto body = std::make_shared<std::string>(std::move(res.body));
		res.body.clear();
		auto type = res.get_header_value("Content-Type");
		res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type.c_str(),
		                         [body](size_t offset, size_t length, httplib::DataSink &sink) {
			                         sink.write(body->data() + offset, std::min(length, body->size() - offset));
			                         return true;
		                         });
	}
	auto inner = res.content_provider_;
	// Counts bytes passed on rather than trusting `offset`, which starts at the range's beginning
	// for a range request. The count is shared so that it carries over from one provider call to
	// the next.
	auto sent = std::make_shared<size_t>(0);
	res.content_provider_ = [inner, sent, cut_after](size_t offset, size_t length, httplib::DataSink &sink) {
		if (*sent >= cut_after) {
			return false; // the connection closes short of the announced length
		}
		auto write = sink.write;
		sink.write = [write, sent, cut_after](const char *data, size_t size) {
			// With cut_after 10 and 8 bytes sent, a write of 5 passes on 2. Later writes in the
			// same call pass on nothing yet report success, so the inner provider finishes
			// normally and the next call fails at the check above.
			auto take = std::min(size, cut_after - *sent);
			*sent += take;
			return take == 0 || write(data, take);
		};
		bool ok = inner(offset, std::min(length, cut_after - *sent), sink);
		// Puts the real writer back, or wrappers would pile up when the same sink is used for the
		// next call.
		sink.write = write;
		return ok;
	};
}

// A scripted delay that ends early when the server stops, so a stalled request never holds up
// the shutdown of a test.
void Delay(const std::atomic<bool> &stopping, int64_t delay_ms) {
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
	while (std::chrono::steady_clock::now() < until && !stopping) {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
}

} // namespace

void SendJson(httplib::Response &res, int status, const Json &body) {
	res.status = status;
	// The `replace` handler swaps invalid UTF-8 for a replacement character; by default dump would
	// throw on it.
	res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response &res, int status, const std::string &code, const std::string &message) {
	Json body = Json::object();
	body["code"] = code;
	body["message"] = message;
	SendJson(res, status, body);
}

// An empty body is a parse error too, so it is answered with 400 INVALID_JSON.
bool ReadJsonBody(const httplib::Request &req, httplib::Response &res, Json &out) {
	try {
		out = Json::parse(req.body);
	} catch (const std::exception &error) {
		SendError(res, 400, "INVALID_JSON", error.what());
		return false;
	}
	if (!out.is_object()) {
		SendError(res, 400, "INVALID_REQUEST", "the request body must be a JSON object");
		return false;
	}
	return true;
}

// Index 0 is the whole matched path, so ids start at 1. A group that is missing, not a number or
// too large for 64 bits gives -1.
int64_t IdAt(const httplib::Request &req, size_t index) {
	try {
		return std::stoll(req.matches[index].str());
	} catch (...) {
		return -1;
	}
}

// The pointer leads into the settings' token map, which ApplySettings may clear, so use it only
// while holding the model's lock.
const Principal *ServerContext::Authenticate(const httplib::Request &req) {
	auto token = BearerToken(req);
	auto it = model.settings.tokens.find(token);
	return token.empty() || it == model.settings.tokens.end() ? nullptr : &it->second;
}

// Signs with the plain clock, while Now() adds clock_offset_seconds. With a lifetime of 60 and an
// offset of 100, a check through Now() sees a new URL as 40 seconds past its end.
std::string ServerContext::SignUrl(const std::string &method, const std::string &key) {
	return store->Sign(endpoint, method, key, NowSeconds(), model.settings.url_lifetime_seconds);
}

std::string ServerContext::ExpiryText(int64_t issued) {
	return Iso8601(issued + model.settings.url_lifetime_seconds, model.settings.expiry_utc_offset_minutes);
}

void ServerContext::Route(const std::string &method, const std::string &pattern, Handler handler, bool open,
                          bool concurrent) {
	auto wrapped = [this, handler, open, concurrent](const httplib::Request &req, httplib::Response &res) {
		JournalEntry entry;
		entry.method = req.method;
		entry.path = req.path;
		entry.target = req.target;
		for (auto &header : req.headers) {
			entry.headers.emplace_back(header.first, header.second);
		}
		entry.body = req.body;
		// Recorded before any waiting, so a delayed or held request already shows in the journal;
		// `seq` finds the entry again for its status.
		auto seq = journal.Record(std::move(entry));
		auto fault = journal.TakeFault(req.method, req.path);
		if (fault) {
			// The delay and the hold run before the model's lock is taken, so other requests go on
			// while this one waits.
			if (fault->delay_ms > 0) {
				Delay(stopping, fault->delay_ms);
			}
			if (fault->hold) {
				journal.Hold(*fault, stopping);
			}
			// Status 0 means the fault only delays, holds or cuts, and the request goes on to its
			// normal answer. Any other status skips the scripts, the token check and the handler.
			if (fault->status != 0) {
				res.status = fault->status;
				for (auto &header : fault->headers) {
					res.set_header(header.first.c_str(), header.second);
				}
				auto type = res.get_header_value("Content-Type");
				SendFaultBody(res, *fault, type.empty() ? "application/json" : type);
				journal.SetStatus(seq, fault->status, true);
				return;
			}
		}
		try {
			std::unique_lock<std::recursive_mutex> guard(model.mutex);
			// Runs ahead of the token check, so what a script changes in the model already counts
			// for this request, even one that ends in 401.
			RunRequestScripts(*this, req.method, req.path);
			if (!open && !Authenticate(req)) {
				SendError(res, 401, "UNAUTHENTICATED", "missing, expired or revoked token");
			} else {
				if (concurrent) {
					guard.unlock();
				}
				handler(req, res);
			}
		} catch (const std::exception &error) {
			SendError(res, 500, "INTERNAL", error.what());
		}
		// Applies to whatever answer was built, a 401 or 500 included; a negative value means no
		// cut.
		if (fault && fault->cut_after >= 0) {
			CutBody(res, static_cast<size_t>(fault->cut_after));
		}
		journal.SetStatus(seq, FinalStatus(req, res), fault.has_value());
	};
	if (method == "GET") {
		http->Get(pattern, wrapped);
	} else if (method == "POST") {
		http->Post(pattern, wrapped);
	} else if (method == "PUT") {
		http->Put(pattern, wrapped);
	} else if (method == "PATCH") {
		http->Patch(pattern, wrapped);
	} else if (method == "DELETE") {
		http->Delete(pattern, wrapped);
	}
}

void ServerContext::Control(const std::string &method, const std::string &pattern, Handler handler,
                            bool concurrent) {
	auto wrapped = [this, handler, concurrent](const httplib::Request &req, httplib::Response &res) {
		try {
			// The lock is created unlocked so that one guard serves both cases and releases itself
			// if the handler throws.
			std::unique_lock<std::recursive_mutex> guard(model.mutex, std::defer_lock);
			if (!concurrent) {
				guard.lock();
			}
			handler(req, res);
		} catch (const std::exception &error) {
			SendError(res, 400, "CONTROL_FAILED", error.what());
		}
	};
	if (method == "GET") {
		http->Get(pattern, wrapped);
	} else if (method == "POST") {
		http->Post(pattern, wrapped);
	} else if (method == "DELETE") {
		http->Delete(pattern, wrapped);
	}
}

// Expects the route pattern to capture catalog, schema and table ids as groups 1 to 3. The result
// points into the model, so the caller should keep the lock while using it.
Table *TableOfPath(ServerContext &ctx, const httplib::Request &req, httplib::Response &res, bool refuse_protected) {
	auto table = ctx.model.FindTable(IdAt(req, 1), IdAt(req, 2), IdAt(req, 3));
	if (!table) {
		SendError(res, 404, "TABLE_NOT_FOUND", "no such table");
		return nullptr;
	}
	if (refuse_protected && table->protected_by_policy) {
		SendError(res, 403, "RELATION_PROTECTED_BY_POLICY",
		          "a row-level policy protects this table for your active role");
		return nullptr;
	}
	return table;
}

} // namespace fake
