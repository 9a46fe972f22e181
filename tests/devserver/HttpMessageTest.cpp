/*
 * Checks the incremental HTTP request parser and the response serializer. feed() accepts any slice
 * of bytes and reports NeedMore, Done or Error. take() hands out one finished request at a time
 * and keeps bytes that belong to the next one. An Error stays in place and carries an HTTP status
 * in errorStatus(). The cases cover the three target forms, length and chunked bodies, pipelining,
 * byte-by-byte feeding, 100-continue, size limits and malformed input, then header-safe
 * serialization and HTML escaping.
 */
#include "devserver/HttpMessage.h"

#include <gtest/gtest.h>

namespace norva::devserver {
namespace {

using State = RequestParser::State;

// The wire must hold one complete request; the checks fail when feed() does not report Done.
Request parseWhole(const std::string& wire) {
  RequestParser p;
  EXPECT_EQ(p.feed(wire), State::Done) << wire;
  return p.take();
}

TEST(RequestParserTest, ReadsTheThreeTargetForms) {
  // The host is lowercased and split from its port, and the query goes into params() instead of
  // the path.
  Request origin = parseWhole("GET /goods/viewGoodsDetail.norva?goodsNo=1001 HTTP/1.1\r\nHost: M.Norva.cn:80\r\n\r\n");
  EXPECT_EQ(origin.host, "m.norva.cn");
  EXPECT_EQ(origin.port, "80");
  EXPECT_EQ(origin.path, "/goods/viewGoodsDetail.norva");
  EXPECT_EQ(origin.params()["goodsNo"], "1001");
  EXPECT_FALSE(origin.absoluteForm);

  // A proxy request names its host in the target; the Host header does not win.
  Request proxied = parseWhole("GET http://m.norva.cn/app/Menu_Link_With_Talk.xml HTTP/1.1\r\nHost: other\r\n\r\n");
  EXPECT_TRUE(proxied.absoluteForm);
  EXPECT_EQ(proxied.host, "m.norva.cn");
  EXPECT_EQ(proxied.path, "/app/Menu_Link_With_Talk.xml");
  // An absolute target with no path gets "/", and its query is not part of the path.
  EXPECT_EQ(parseWhole("GET http://m.norva.cn?x=1 HTTP/1.1\r\n\r\n").path, "/");

  Request tunnel = parseWhole("CONNECT m.norva.cn:443 HTTP/1.1\r\nHost: m.norva.cn:443\r\n\r\n");
  EXPECT_EQ(tunnel.method, "CONNECT");
  EXPECT_EQ(tunnel.host, "m.norva.cn");
  EXPECT_EQ(tunnel.port, "443");
}

TEST(RequestParserTest, ReadsBodiesByLengthAndByChunksAndKeepsPipelinedRequests) {
  Request sized = parseWhole("POST /pms/newMsg.m HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n\r\nd=abc%2B");
  // Content-Length 7 takes only "d=abc%2"; the last byte stays behind as the start of a next
  // request.
  EXPECT_EQ(sized.body, "d=abc%2");

  Request chunked = parseWhole(
      "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nd=ab\r\n3\r\nc+=\r\n0\r\nT: 1\r\n\r\n");
  EXPECT_EQ(chunked.body, "d=abc+=");

  RequestParser p;
  // Two complete requests and the start of a third in one feed; after each take() the state tells
  // whether another request is already waiting.
  ASSERT_EQ(p.feed("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\nGET /c"), State::Done);
  EXPECT_EQ(p.take().path, "/a");
  EXPECT_EQ(p.state(), State::Done);
  EXPECT_EQ(p.take().path, "/b");
  EXPECT_EQ(p.state(), State::NeedMore);
  EXPECT_EQ(p.feed(" HTTP/1.1\r\nHost: h\r\n\r\n"), State::Done);
  EXPECT_EQ(p.take().path, "/c");
}

TEST(RequestParserTest, ByteByByteFeedingGivesTheSameRequest) {
  const std::string wire =
      "POST /pms/readMsg.m HTTP/1.1\r\nHost: push.norva.cn\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  RequestParser p;
  // Every prefix short of the last byte must report NeedMore, so no state is reached early.
  for (size_t i = 0; i + 1 < wire.size(); ++i) ASSERT_EQ(p.feed(wire.substr(i, 1)), State::NeedMore) << i;
  ASSERT_EQ(p.feed(wire.substr(wire.size() - 1)), State::Done);
  EXPECT_EQ(p.take().body, "hello world");
}

TEST(RequestParserTest, AsksForContinueOnceWhenTheClientWaits) {
  RequestParser p;
  // The head asks for 100-continue, so the parser stops before the body and offers the continue
  // just once.
  EXPECT_EQ(p.feed("POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"), State::NeedMore);
  EXPECT_TRUE(p.takeContinue());
  EXPECT_FALSE(p.takeContinue());
  EXPECT_EQ(p.feed("ok"), State::Done);
}

TEST(RequestParserTest, RefusesMalformedAndOversizedInput) {
  struct Case {
    const char* name;
    std::string wire;
    int status;
  };
  // From the cases, 256 bounds the head (a 300-character header gives 431) and 16 bounds the body
  // (17 bytes, or chunks of 9 + 9, give 413).
  RequestParser::Limits small{256, 16};
  const Case cases[] = {
      {"no target", "GET HTTP/1.1\r\n\r\n", 400},
      {"extra space", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"relative junk target", "GET abc HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"bad version", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"not http", "GET / FTP/1.0\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nHost: h\r\n continued\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
      {"both framings", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"conflicting lengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"negative length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
      {"unknown coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunk without crlf", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", 400},
      {"huge chunk size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFF\r\n", 413},
      {"body too large", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 17\r\n\r\n", 413},
      {"chunks too large", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n9\r\n", 413},
      {"head too large", "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(300, 'a') + "\r\n\r\n", 431},
      {"endless head", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), 431},
      {"bad connect", "CONNECT m.norva.cn HTTP/1.1\r\n\r\n", 400},
      {"bad host port", "GET / HTTP/1.1\r\nHost: h:8x\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RequestParser p(small);
    EXPECT_EQ(p.feed(c.wire), State::Error) << c.name;
    EXPECT_EQ(p.errorStatus(), c.status) << c.name;
    // Once failed, later input leaves the parser in Error.
    EXPECT_EQ(p.feed("more"), State::Error) << c.name;  // stays failed
  }
}

TEST(ResponseTest, SerializesLengthAndKeepsHeaderValuesOnOneLine) {
  // The redirect target holds a CRLF; the serialized head must not contain a line that begins with
  // Set-Cookie.
  Response r = Response::redirect("/a\r\nSet-Cookie: evil=1");
  std::string wire = serialize(r, true);
  EXPECT_EQ(wire.substr(0, wire.find("\r\n\r\n")).find("\r\nSet-Cookie"), std::string::npos);
  EXPECT_NE(wire.find("Content-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(wire.find("Connection: keep-alive"), std::string::npos);
  // With the third argument set, the output ends with the blank line that closes the head.
  std::string head = serialize(r, false, true);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  // Each of the five characters < > " ' & is replaced by its entity.
  EXPECT_EQ(htmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace norva::devserver
