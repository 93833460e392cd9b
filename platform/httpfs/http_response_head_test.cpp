/*
 * Feeds HttpResponseHead literal header lines, as a server would send them, and checks the status
 * text, headers and numbers it derives. No network or engine is involved. The table-driven tests
 * print the offending input on failure.
 */
#include "http_response_head.hpp"

#include <gtest/gtest.h>

#include <vector>

using duckdb::HttpResponseHead;

namespace {

// Keeps the order of the lines, which matters because a status line discards what came before it.
HttpResponseHead Parse(const std::vector<std::string> &lines) {
	HttpResponseHead head;
	for (auto &line : lines) {
		head.AddLine(line);
	}
	return head;
}

} // namespace

TEST(HttpResponseHead, StatusTextUsesTheServersReasonOrTheStandardOne) {
	struct Case {
		std::string status_line;
		std::string expected;
	} cases[] = {
	    {"HTTP/1.1 403 Forbidden\r\n", "HTTP 403 Forbidden"},
	    {"HTTP/1.1 404 Not Found\r\n", "HTTP 404 Not Found"},
	    {"HTTP/1.1 403 Access Denied Here\r\n", "HTTP 403 Access Denied Here"},
	    {"HTTP/2 403\r\n", "HTTP 403 Forbidden"},
	    {"HTTP/2 401 \r\n", "HTTP 401 Unauthorized"},
	    {"HTTP/1.1 599\r\n", "HTTP 599"},
	    {"HTTP/1.1 abc Broken\r\n", "HTTP 0 Broken"},
	};
	for (auto &c : cases) {
		// A code without a phrase falls back to the standard one, also when a space trails it as
		// in "HTTP/2 401 ". 599 has no standard phrase, so the number stands alone; "abc" is no
		// number and becomes 0, but its reason is kept.
		auto head = Parse({c.status_line});
		EXPECT_EQ(head.StatusText(), c.expected) << c.status_line;
	}
}

// After a redirect or an interim answer only the final answer's headers describe the object.
TEST(HttpResponseHead, ANewStatusLineStartsOver) {
	auto head = Parse({"HTTP/1.1 302 Found\r\n", "Location: https://elsewhere/x\r\n", "ETag: \"old\"\r\n", "\r\n",
	                   "HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 206 Partial Content\r\n",
	                   "content-range: bytes 10-19/1234\r\n", "ETAG:   \"abc\"  \r\n", "\r\n"});
	EXPECT_EQ(head.status, 206);
	EXPECT_FALSE(head.HasHeader("location"));
	// Trimming removes the blanks around the value, while the quotes belong to the ETag and stay.
	EXPECT_EQ(head.Header("ETag"), "\"abc\"");
	EXPECT_EQ(head.ContentRangeStart(), 10);
	EXPECT_EQ(head.ContentRangeTotal(), 1234);
}

TEST(HttpResponseHead, NumbersFromContentRangeAndContentLength) {
	struct Case {
		std::string header;
		int64_t start;
		int64_t total;
		int64_t length;
	} cases[] = {
	    {"Content-Range: bytes 0-0/5", 0, 5, -1},
	    {"Content-Range: bytes 100-199/*", 100, -1, -1},
	    {"Content-Range: bytes */0", -1, 0, -1},
	    {"Content-Range: items 0-1/2", -1, -1, -1},
	    {"Content-Range: bytes x-1/2", -1, 2, -1},
	    {"Content-Length: 42", -1, -1, 42},
	    {"Content-Length: -1", -1, -1, -1},
	    {"Content-Length: 12abc", -1, -1, -1},
	    {"Content-Length: 99999999999999999999", -1, -1, -1},
	};
	for (auto &c : cases) {
		// Each case holds one header, so the getters for the other header must give -1. The
		// twenty-digit length must be refused rather than overflow.
		auto head = Parse({"HTTP/1.1 200 OK", c.header});
		EXPECT_EQ(head.ContentRangeStart(), c.start) << c.header;
		EXPECT_EQ(head.ContentRangeTotal(), c.total) << c.header;
		EXPECT_EQ(head.ContentLength(), c.length) << c.header;
	}
}

TEST(HttpResponseHead, LinesWithoutANameOrColonAreIgnored) {
	auto head = Parse({"HTTP/1.1 200 OK", "no colon here", ": empty name", "X-Value: a:b:c"});
	EXPECT_EQ(head.headers.size(), 1u);
	EXPECT_EQ(head.Header("x-value"), "a:b:c");
}
