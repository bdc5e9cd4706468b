// The XML-RPC codec against answers a conversion server may send (the
// conversions themselves are tested from Python against the LibreOffice
// test server, python/tests/test_converter.py).
#include "vorn_tessary/converter/xmlrpc_client.h"

#include <gtest/gtest.h>

namespace vorn_tessary::converter {
namespace {

std::string response(const std::string& value) {
  return "<?xml version='1.0'?><methodResponse><params><param>" + value +
         "</param></params></methodResponse>";
}

// Arrays in arrays: the answer's elements then nest 3 + 3 * depth deep.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<value><array><data>";
    close = "</data></array></value>" + close;
  }
  return open + close;
}

TEST(XmlRpcResponse, DecodesTheValueKinds) {
  XmlRpcValue v = parse_response(response(
      "<value><struct>"
      "<member><name>api</name><value><string>3</string></value></member>"
      "<member><name>bare</name><value>a &amp; b</value></member>"
      "<member><name>n</name><value><i4> -7 </i4></value></member>"
      "<member><name>ok</name><value><boolean>1</boolean></value></member>"
      "<member><name>data</name><value><base64>AAEC/w==</base64></value></member>"
      "<member><name>none</name><value><nil/></value></member>"
      "<member><name>list</name><value><array><data><value><double>0.5</double></value>"
      "</data></array></value></member>"
      "</struct></value>"));
  ASSERT_EQ(v.kind, XmlRpcValue::kStruct);
  EXPECT_EQ(v.member("api")->text, "3");
  EXPECT_EQ(v.member("bare")->text, "a & b");
  EXPECT_EQ(v.member("n")->integer, -7);
  EXPECT_TRUE(v.member("ok")->boolean);
  EXPECT_EQ(v.member("data")->text, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(v.member("none")->kind, XmlRpcValue::kNil);
  EXPECT_EQ(v.member("list")->items.at(0).real, 0.5);
  EXPECT_EQ(v.member("missing"), nullptr);
}

TEST(XmlRpcResponse, AFaultRaisesWithItsCodeAndString) {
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
  const std::pair<const char*, std::string> cases[] = {
      {"internal entity",
       "<?xml version='1.0'?><!DOCTYPE methodResponse [<!ENTITY x 'boom'>]>" +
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
                                     XmlRpcValue::binary(std::string("\0\xff", 2)),
                                     XmlRpcValue::nil(), XmlRpcValue::boolean_value(true)};
  EXPECT_EQ(encode_call("convert", params),
            "<?xml version='1.0'?>\n<methodCall><methodName>convert</methodName><params>"
            "<param><value><string>a&lt;b&amp;c&gt;</string></value></param>"
            "<param><value><base64>AP8=</base64></value></param>"
            "<param><value><nil/></value></param>"
            "<param><value><boolean>1</boolean></value></param>"
            "</params></methodCall>\n");
}

}  // namespace
}  // namespace vorn_tessary::converter
