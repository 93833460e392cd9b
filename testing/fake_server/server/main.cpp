// brevora_fake_server: a Brevora server for tests and for trying the extension by hand.
//
//   brevora_fake_server [--fixture FILE] [--tls-dir DIR | --http] [--port N] [--token T]...
//                       [--data-dir DIR] [--usage]
//
// It listens on 127.0.0.1 (port 0 picks a free one) and prints, one per line:
//   ENDPOINT <url>
//   CA_BUNDLE <path>        (HTTPS only)
//   READY
// followed, with --usage, by SQL a person can paste into the SQL host. It runs until SIGTERM
// or SIGINT.
#include "connections.hpp"
#include "context.hpp"
#include "fixture.hpp"
#include "support/test_ca.hpp"

#include <openssl/rand.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

using namespace fake;

namespace {

struct Options {
	std::string fixture;
	std::string tls_dir;
	bool http = false;
	int port = 0;
	std::vector<std::string> tokens;
	std::string data_dir;
	bool usage = false;
};

[[noreturn]] void Usage(const std::string &problem) {
	std::cerr << "brevora_fake_server: " << problem << "\n"
	          << "usage: brevora_fake_server [--fixture FILE] [--tls-dir DIR | --http] [--port N] [--token T]... "
	             "[--data-dir DIR] [--usage]\n";
	exit(2);
}

Options Parse(int argc, char **argv) {
	Options options;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		auto next = [&]() -> std::string {
			if (i + 1 >= argc) {
				Usage(arg + " needs a value");
			}
			return argv[++i];
		};
		if (arg == "--fixture") {
			options.fixture = next();
		} else if (arg == "--tls-dir") {
			options.tls_dir = next();
		} else if (arg == "--http") {
			options.http = true;
		} else if (arg == "--port") {
			options.port = std::stoi(next());
		} else if (arg == "--token") {
			options.tokens.push_back(next());
		} else if (arg == "--data-dir") {
			options.data_dir = next();
		} else if (arg == "--usage") {
			options.usage = true;
		} else {
			Usage("unknown argument " + arg);
		}
	}
	if (options.http == !options.tls_dir.empty()) {
		Usage("give exactly one of --tls-dir and --http");
	}
	return options;
}

std::string RandomToken() {
	unsigned char bytes[18];
	RAND_bytes(bytes, sizeof(bytes));
	std::string out = "bvt_";
	for (auto byte : bytes) {
		char hex[3];
		snprintf(hex, sizeof(hex), "%02x", byte);
		out += hex;
	}
	return out;
}

void PrintUsageSql(const std::string &endpoint, const std::string &ca, const std::string &token,
                   const std::string &catalog) {
	std::cout << "\nPaste into ./dev shell:\n\n";
	std::cout << "CREATE SECRET fake_brevora (TYPE brevora, ENDPOINT '" << endpoint << "', TOKEN '" << token << "'";
	if (!ca.empty()) {
		std::cout << ", CA_BUNDLE '" << ca << "'";
	} else {
		// Plain http is refused unless the risk is accepted in so many words.
		std::cout << ", INSECURE true, INSECURE_ACCEPT_RISK true";
	}
	std::cout << ");\n";
	std::cout << "ATTACH 'brevora:fake_brevora' AS b (TYPE brevora" << (catalog.empty() ? "" : ", CATALOG '" + catalog + "'")
	          << ");\n";
	if (!ca.empty()) {
		std::cout << "-- table data is read through the engine's https file system, which trusts its own setting:\n";
		std::cout << "SET ca_cert_file = '" << ca << "';\n";
	}
	std::cout << "SHOW ALL TABLES;\n" << std::endl;
}

} // namespace

int main(int argc, char **argv) {
	auto options = Parse(argc, argv);

	// Signals are taken by one thread with sigwait, which can stop the server safely.
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGTERM);
	sigaddset(&stop_signals, SIGINT);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
	signal(SIGPIPE, SIG_IGN);

	bool own_data_dir = options.data_dir.empty();
	if (own_data_dir) {
		char pattern[] = "/tmp/brevora-fake-server-XXXXXX";
		if (!mkdtemp(pattern)) {
			perror("mkdtemp");
			return 1;
		}
		options.data_dir = pattern;
	}

	ServerContext ctx;
	ctx.store = std::make_unique<ObjectStore>(options.data_dir + "/objects");
	ctx.model.settings.policy = DefaultPolicy();
	if (options.tokens.empty()) {
		options.tokens.push_back(RandomToken());
	}
	for (auto &token : options.tokens) {
		ctx.model.settings.tokens[token] = Principal();
	}

	std::unique_ptr<httplib::Server> http;
	std::string ca_bundle;
	if (options.http) {
		http = std::make_unique<httplib::Server>();
	} else {
		auto tls = brevora_fake::EnsureTestTls(options.tls_dir);
		// Clients refuse a relative CA bundle path, so the printed one is absolute.
		char *absolute = realpath(tls.ca_cert.c_str(), nullptr);
		ca_bundle = absolute ? absolute : tls.ca_cert;
		free(absolute);
		http = std::make_unique<httplib::SSLServer>(tls.server_cert.c_str(), tls.server_key.c_str());
	}
	if (!http->is_valid()) {
		std::cerr << "brevora_fake_server: the TLS certificate or key could not be loaded" << std::endl;
		return 1;
	}
	ctx.http = http.get();
	// Without it a TLS answer written in more than one record waits for the client's delayed
	// acknowledgement: some 40 ms per request on loopback, far more than the request itself.
	http->set_tcp_nodelay(true);
	ConfigureConnections(*http);
	int port = options.port == 0 ? http->bind_to_any_port("127.0.0.1") : options.port;
	if (options.port != 0 && !http->bind_to_port("127.0.0.1", options.port)) {
		port = -1;
	}
	if (port <= 0) {
		std::cerr << "brevora_fake_server: cannot listen on 127.0.0.1:" << options.port << std::endl;
		return 1;
	}
	WidenListenQueue();
	ctx.endpoint = std::string(options.http ? "http" : "https") + "://127.0.0.1:" + std::to_string(port);

	std::string first_catalog;
	try {
		if (!options.fixture.empty()) {
			std::ifstream in(options.fixture);
			if (!in) {
				throw std::runtime_error("cannot read " + options.fixture);
			}
			std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
			LoadFixture(ctx, Json::parse(text));
		}
		if (ctx.model.catalogs.size() > 1) {
			first_catalog = ctx.model.catalogs.begin()->second.name;
		}
	} catch (const std::exception &error) {
		std::cerr << "brevora_fake_server: fixture: " << error.what() << std::endl;
		return 1;
	}

	ctx.initial_settings = ctx.model.settings;
	RegisterIdentityRoutes(ctx);
	RegisterSchemaRoutes(ctx);
	RegisterTableRoutes(ctx);
	RegisterViewRoutes(ctx);
	RegisterSnapshotRoutes(ctx);
	RegisterStagingRoutes(ctx);
	RegisterHistoryRoutes(ctx);
	RegisterQueryRoutes(ctx);
	RegisterStorageRoutes(ctx);
	RegisterControlRoutes(ctx);
	RegisterViewScriptRoutes(ctx);
	auto unknown = [](const httplib::Request &, httplib::Response &res) {
		SendError(res, 404, "NOT_FOUND", "no such endpoint");
	};
	for (auto method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
		ctx.Route(method, ".*", unknown, true);
	}

	std::thread stopper([&]() {
		int signal_number = 0;
		sigwait(&stop_signals, &signal_number);
		ctx.stopping = true;
		http->stop();
	});
	stopper.detach();

	std::cout << "ENDPOINT " << ctx.endpoint << "\n";
	if (!ca_bundle.empty()) {
		std::cout << "CA_BUNDLE " << ca_bundle << "\n";
	}
	std::cout << "READY" << std::endl;
	if (options.usage) {
		std::cout << "TOKEN " << options.tokens.front() << "\n";
		PrintUsageSql(ctx.endpoint, ca_bundle, options.tokens.front(), first_catalog);
	}
	http->listen_after_bind();
	if (own_data_dir) {
		std::string command = options.data_dir;
		brevora_fake::RunQuietly("rm", "-rf\n" + command);
	}
	// A connection thread may still wait on an idle client; leave without running destructors
	// under it.
	std::cout.flush();
	_exit(0);
}
