/*
 * Builds the context on a thread with a chosen stack size and passes the outcome back through a
 * Job on the caller's stack. Joining before returning keeps that Job alive while the thread uses
 * it.
 */
#include <pthread.h>

#include <exception>

#include "app_config.hpp"

namespace brevora {

namespace {

constexpr std::size_t kStackBytes = 8u * 1024u * 1024u;
constexpr const char* kFailed = "the generated application context failed during creation";

struct Job {
  const UiAssetTable* assets;
  AppContextBuild result;
};

void* run(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // An exception leaving a thread's start function would end the program, so it becomes an error
  // text here.
  try {
    job->result = build_app_context(*job->assets);
  } catch (const std::exception& e) {
    job->result = {};
    job->result.error = std::string(kFailed) + ": " + e.what();
  } catch (...) {
    job->result = {};
    job->result.error = kFailed;
  }
  return nullptr;
}

}  // namespace

AppContextBuild build_app_context_on_own_thread(const UiAssetTable& assets) {
  Job job{&assets, {}};
  pthread_attr_t attr;
  pthread_t thread;
  AppContextBuild failed;
  failed.error = kFailed;
  if (pthread_attr_init(&attr) != 0) return failed;
  // If the size is refused, no thread is created and none is joined.
  bool started = pthread_attr_setstacksize(&attr, kStackBytes) == 0 && pthread_create(&thread, &attr, run, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started || pthread_join(thread, nullptr) != 0) return failed;
  return std::move(job.result);
}

}  // namespace brevora
