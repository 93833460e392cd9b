#include "cache/brevora_cached_run.hpp"

#include "duckdb/main/client_context.hpp"
#include "duckdb/main/client_context_state.hpp"

namespace duckdb {

namespace {

class BrevoraCachedRuns : public ClientContextState {
public:
	void Add(shared_ptr<BrevoraCachedRun> run) {
		lock_guard<mutex> guard(lock);
		runs.push_back(std::move(run));
	}

	void QueryEnd(ClientContext &context) override {
		vector<shared_ptr<BrevoraCachedRun>> ended;
		{
			lock_guard<mutex> guard(lock);
			ended.swap(runs);
		}
		for (auto &run : ended) {
			run->Close();
		}
	}

private:
	mutex lock;
	vector<shared_ptr<BrevoraCachedRun>> runs;
};

} // namespace

shared_ptr<BrevoraCachedRun> BrevoraCachedRun::Start(ClientContext &context) {
	auto run = make_shared_ptr<BrevoraCachedRun>();
	context.registered_state->GetOrCreate<BrevoraCachedRuns>("brevora_cached_runs")->Add(run);
	return run;
}

void BrevoraCachedRun::Close() {
	// A worker freeing the scan state and the query's end can both get here: whichever comes
	// second waits until the first has let go of the database.
	lock_guard<mutex> guard(close_lock);
	result.reset();
	connection.reset();
	auto action = std::move(after_close);
	after_close = nullptr;
	if (action) {
		try {
			action();
		} catch (...) {
		}
	}
}

void BrevoraCachedRun::AfterClose(std::function<void()> action) {
	lock_guard<mutex> guard(close_lock);
	after_close = std::move(action);
}

} // namespace duckdb
