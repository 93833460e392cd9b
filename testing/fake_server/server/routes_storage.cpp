// The object storage as clients reach it: presigned GET (with Range and HEAD) and PUT. No
// token is asked for; the URL's signature and expiry are the whole of the access check.
#include "context.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

namespace fake {

namespace {

void Refuse(httplib::Response &res, int status, const std::string &code, const std::string &message) {
	res.status = status;
	res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + message +
	                    "</Message></Error>",
	                "application/xml");
}

//! Empty when the request's signature is good for its method and key, else the refusal sent.
bool Authorized(ServerContext &ctx, const httplib::Request &req, httplib::Response &res, const std::string &key) {
	int64_t now;
	{
		// The store has its own lock; of the model only the clock is read.
		std::lock_guard<std::recursive_mutex> guard(ctx.model.mutex);
		now = ctx.Now();
	}
	auto reason =
	    ctx.store->Verify(req.method, key, req.get_param_value("X-Amz-Date"), req.get_param_value("X-Amz-Expires"),
	                      req.get_param_value("X-Amz-Signature"), now);
	if (!reason.empty()) {
		Refuse(res, 403, "AccessDenied", reason);
		return false;
	}
	return true;
}

} // namespace

void RegisterStorageRoutes(ServerContext &ctx) {
	ctx.Route(
	    "GET", R"(/storage/(.+))",
	    [&ctx](const httplib::Request &req, httplib::Response &res) {
		    auto key = req.matches[1].str();
		    if (!Authorized(ctx, req, res, key)) {
			    return;
		    }
		    ObjectInfo info;
		    if (!ctx.store->Lookup(key, info)) {
			    Refuse(res, 404, "NoSuchKey", "The specified key does not exist.");
			    return;
		    }
		    ctx.store->CountAccess(key, req.method);
		    res.set_header("ETag", info.etag);
		    res.set_header("Last-Modified", HttpDate(info.last_modified));
		    res.set_header("Accept-Ranges", "bytes");
		    if (req.has_header("If-None-Match") && req.get_header_value("If-None-Match") == info.etag) {
			    res.status = 304;
			    return;
		    }
		    // Streamed from the file, so a ranged read costs only its range; the status is left
		    // unset so that the HTTP layer answers a Range with 206.
		    auto local = ctx.store->LocalPath(key);
		    res.set_content_provider(static_cast<size_t>(info.size), "application/octet-stream",
		                             [local](size_t offset, size_t length, httplib::DataSink &sink) {
			                             std::ifstream in(local, std::ios::binary);
			                             in.seekg(static_cast<std::streamoff>(offset));
			                             std::vector<char> buffer(std::min<size_t>(length, 1 << 20));
			                             in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
			                             auto got = static_cast<size_t>(in.gcount());
			                             if (got == 0) {
				                             return false;
			                             }
			                             sink.write(buffer.data(), got);
			                             return true;
		                             });
	    },
	    true, true);

	ctx.Route(
	    "PUT", R"(/storage/(.+))",
	    [&ctx](const httplib::Request &req, httplib::Response &res) {
		    auto key = req.matches[1].str();
		    if (!Authorized(ctx, req, res, key)) {
			    return;
		    }
		    ctx.store->Put(key, req.body);
		    ctx.store->CountAccess(key, "PUT");
		    ObjectInfo info;
		    ctx.store->Lookup(key, info);
		    res.status = 200;
		    res.set_header("ETag", info.etag);
	    },
	    true, true);
}

} // namespace fake
