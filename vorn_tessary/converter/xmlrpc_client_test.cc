// The XML-RPC codec against answers a conversion server may send (the
// conversions themselves are tested from Python against the LibreOffice
// test server, python/tests/test_converter.py).
#include "vorn_tessary/converter/xmlrpc_client.h"

#include <cstdio>
#include <random>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/scripted_lm_server.h"
#include "vorn_tessary/base/testing/temp_dir.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::converter {
namespace {

// `value` goes in unescaped and brings its own <value> tags, so a case can also pass something
// that is no value.
std::string response(const std::string& value) {
  return "<?xml version='1.0'?><methodResponse><params><param>" + value +
         "</param></params></methodResponse>";
}

// Arrays in arrays: the answer's elements then nest 3 + 3 * depth deep.
std::string nested(int depth) {
  // nested(1) is one array with an empty <data>, which response() places at levels 4 to 6.
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<value><array><data>";
    close = "</data></array></value>" + close;
  }
  return open + close;
}

TEST(XmlRpcResponse, DecodesTheValueKinds) {
  XmlRpcValue v = parse_response(
      response("<value><struct>"
               "<member><name>api</name><value><string>3</string></value></member>"
               "<member><name>bare</name><value>a &amp; b</value></member>"
               "<member><name>n</name><value><i4> -7 </i4></value></member>"
               "<member><name>ok</name><value><boolean>1</boolean></value></member>"
               "<member><name>data</name><value><base64>AAEC/w==</base64></value></member>"
               "<member><name>none</name><value><nil/></value></member>"
               "<member><name>list</name><value><array><data><value><double>0.5</double></value>"
               "</data></array></value></member>"
               "</struct></value>"));
  // Stops the test here if the kind is wrong, since member() would then give null and the lines
  // below would dereference it.
  ASSERT_EQ(v.kind, XmlRpcValue::kStruct);
  EXPECT_EQ(v.member("api")->text, "3");
  EXPECT_EQ(v.member("bare")->text, "a & b");
  // The blanks around the number in the document must be trimmed before it parses.
  EXPECT_EQ(v.member("n")->integer, -7);
  EXPECT_TRUE(v.member("ok")->boolean);
  // The explicit length keeps the zero byte at the start, where a plain literal would end.
  EXPECT_EQ(v.member("data")->text, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(v.member("none")->kind, XmlRpcValue::kNil);
  EXPECT_EQ(v.member("list")->items.at(0).real, 0.5);
  EXPECT_EQ(v.member("missing"), nullptr);
}

TEST(XmlRpcResponse, AFaultRaisesWithItsCodeAndString) {
  // Caught by hand because the code and the string are compared, which EXPECT_THROW does not
  // allow.
  try {
    parse_response(
        "<methodResponse><fault><value><struct>"
        "<member><name>faultCode</name><value><int>1</int></value></member>"
        "<member><name>faultString</name><value><string>&lt;class 'RuntimeError'&gt;:"
        " cannot load</string></value></member>"
        "</struct></value></fault></methodResponse>");
    FAIL() << "no fault raised";
  } catch (const XmlRpcFault& fault) {
    EXPECT_EQ(fault.code(), 1);
    EXPECT_EQ(fault.fault_string(), "<class 'RuntimeError'>: cannot load");
  }
}

TEST(XmlRpcResponse, RefusesAnswersItCannotTrust) {
  // The first three documents with entities are refused at their DOCTYPE, before any expansion.
  // For the depth, (64 - 3) / 3 + 1 = 21 arrays reach level 3 + 63 = 66, while the 20 arrays read
  // after the loop reach 63. "AAE" lacks its fourth character, and the truncated answer ends one
  // character into its <string> tag.
  const std::pair<const char*, std::string> cases[] = {
      {"internal entity", "<?xml version='1.0'?><!DOCTYPE methodResponse [<!ENTITY x 'boom'>]>" +
                              response("<value>&x;</value>")},
      {"entity expansion bomb",
       "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
       "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>]>" +
           response("<value>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</value>")},
      {"external entity",
       "<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>" + response("<value>&x;</value>")},
      {"nested past the limit", response(nested((kMaxDepth - 3) / 3 + 1))},
      {"base64 that does not decode", response("<value><base64>AAE</base64></value>")},
      {"not XML", "HTTP/1.0 200 OK"},
      {"truncated", response("<value><string>x</string></value>").substr(0, 60)},
      {"not a response", "<methodCall><methodName>x</methodName></methodCall>"},
      {"no value", "<methodResponse><params><param/></params></methodResponse>"},
      {"unknown type", response("<value><float>1</float></value>")},
      {"integer overflow", response("<value><int>99999999999999999999</int></value>")},
      {"fault without its string",
       "<methodResponse><fault><value><struct><member><name>faultCode</name>"
       "<value><int>1</int></value></member></struct></value></fault></methodResponse>"},
  };
  for (const auto& [name, document] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(parse_response(document), XmlRpcResponseError);
  }
  // Just inside the depth limit still reads.
  EXPECT_EQ(parse_response(response(nested((kMaxDepth - 3) / 3))).kind, XmlRpcValue::kArray);
}

TEST(XmlRpcCall, EscapesTextAndEncodesBytes) {
  std::vector<XmlRpcValue> params = {XmlRpcValue::string("a<b&c>"),
                                     XmlRpcValue::binary(std::string("\0\xff", 2)), XmlRpcValue::nil(),
                                     XmlRpcValue::boolean_value(true)};
  // The whole document is compared, so the order of parameters and the line breaks count too. The
  // bytes 00 and ff become "AP8=", with one padding character for the missing third byte.
  EXPECT_EQ(encode_call("convert", params),
            "<?xml version='1.0'?>\n<methodCall><methodName>convert</methodName><params>"
            "<param><value><string>a&lt;b&amp;c&gt;</string></value></param>"
            "<param><value><base64>AP8=</base64></value></param>"
            "<param><value><nil/></value></param>"
            "<param><value><boolean>1</boolean></value></param>"
            "</params></methodCall>\n");
}

// Keeps the pieces a streamed base64 answer arrives in.
struct Pieces : BinaryOut {
  void write(std::string_view bytes) override {
    // Thrown before anything is stored, so a failing output keeps `whole` empty and `count` at 0.
    if (fail) throw OSError("No space left on device");
    whole.append(bytes);
    ++count;
  }
  std::string whole;
  int count = 0;
  bool fail = false;
};

// Base64 as Python's XML-RPC sends it: a line break every 76 characters.
std::string python_base64(std::string_view bytes) {
  const std::string flat = base64_encode(bytes);
  std::string out;
  // 76 characters are 19 whole groups, or 57 bytes, a line. The last line gets a break as well, so
  // the decoder has to skip breaks between groups and at the end.
  for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\n";
  return out;
}

// Sends one file with each call while the server's answer changes, then checks both directions:
// the request must equal the one made from the bytes in memory, and the answer must end in the
// wanted result.
TEST(XmlRpcClient, StreamsAFileOutAndABase64AnswerIn) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(7);
  // 1 MiB is more than one block of the sender: five blocks of 196608 bytes and a last one of
  // 65536, so the joins between blocks are tested too.
  std::string bytes(1 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const std::string path = vorn_testing::temp_dir() + "xmlrpc_stream_source.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  vorn_testing::ScriptedLMServer server;
  XmlRpcClient rpc(server.url() + "/RPC2", 30);
  const std::vector<XmlRpcValue> sent = {XmlRpcValue::nil(), XmlRpcValue::binary_file(path),
                                         XmlRpcValue::string("docx")};
  // The same parameters with the bytes held in memory; their encoding is the expected request.
  const std::vector<XmlRpcValue> held = {XmlRpcValue::nil(), XmlRpcValue::binary(bytes),
                                         XmlRpcValue::string("docx")};
  struct Case {
    const char* name;
    std::string answer;
    bool fail_writes;
    int want;  // 0: the bytes streamed, 1: XmlRpcResponseError, 2: XmlRpcFault, 3: OSError
  };
  // 999999 is a multiple of 3, so that part encodes without padding and only the three characters
  // "AAE" after it are wrong. The answer cut at 500000 bytes holds good base64 as far as it goes
  // and fails when the document is finished. The fault has no base64 on the streamed path, so it
  // is raised as usual with an output given.
  const Case cases[] = {
      {"a file in pieces", response("<value><base64>\n" + python_base64(bytes) + "</base64></value>"), false,
       0},
      {"base64 that ends short",
       response("<value><base64>" + python_base64(bytes.substr(0, 999999)) + "AAE</base64></value>"), false,
       1},
      {"not ASCII", response("<value><base64>AAAA\xc3\xa9</base64></value>"), false, 1},
      {"cut off inside the value", response("<value><base64>" + python_base64(bytes)).substr(0, 500000),
       false, 1},
      {"a fault",
       "<methodResponse><fault><value><struct>"
       "<member><name>faultCode</name><value><int>1</int></value></member>"
       "<member><name>faultString</name><value>bad</value></member>"
       "</struct></value></fault></methodResponse>",
       false, 2},
      {"the output fails", response("<value><base64>" + python_base64(bytes) + "</base64></value>"), true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves only this case's request in the list read below.
    server.reset_counts();
    server.set_default({200, c.answer});
    Pieces out;
    out.fail = c.fail_writes;
    int got = 0;
    XmlRpcValue value;
    try {
      value = rpc.call("convert", sent, &out);
    } catch (const XmlRpcResponseError&) {
      got = 1;
    } catch (const XmlRpcFault&) {
      got = 2;
    } catch (const OSError&) {
      got = 3;
    }
    ASSERT_EQ(got, c.want);
    // The file went out as the same document a held copy makes.
    const auto requests = server.requests();
    // Exactly one request also shows that a failed answer did not cause the call to be sent again.
    ASSERT_EQ(requests.size(), 1u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of more than a
    // megabyte. It is checked in the failing cases too, since the request had gone out in full by
    // then.
    EXPECT_TRUE(requests[0].body == encode_call("convert", held));
    if (c.want == 0) {
      EXPECT_EQ(value.kind, XmlRpcValue::kBinary);
      EXPECT_TRUE(value.text.empty());
      EXPECT_TRUE(out.whole == bytes);
      // A single write of the whole value would pass the comparison above; the count shows that it
      // came in pieces.
      EXPECT_GT(out.count, 10);
    }
  }
  // Without a BinaryOut the value is kept; other values are never streamed.
  server.set_default({200, response("<value><array><data><value><base64>AAEC</base64></value>"
                                    "</data></array></value>")});
  Pieces out;
  // This base64 lies inside an array, off the streamed path, so it is kept in the item's `text`
  // even though an output is given.
  EXPECT_EQ(rpc.call("info", {}, &out).items.at(0).text, std::string("\0\1\2", 3));
  EXPECT_EQ(out.count, 0);
  // A source that cannot be read fails before anything is sent.
  ::unlink(path.c_str());
  // Clears the earlier requests, so the 0 below speaks of the next call alone.
  server.reset_counts();
  // The path no longer exists, so measuring the file fails while the body is built.
  EXPECT_THROW(rpc.call("convert", sent), OSError);
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace vorn_tessary::converter
