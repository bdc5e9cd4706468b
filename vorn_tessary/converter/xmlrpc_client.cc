#include "vorn_tessary/converter/xmlrpc_client.h"

#include <libxml/xmlreader.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::converter {
namespace {

std::string shown(std::string_view text) {
  return std::string(text.substr(0, 200)) + (text.size() > 200 ? "..." : "");
}

void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

void encode_value(std::string& out, const XmlRpcValue& v) {
  out += "<value>";
  switch (v.kind) {
    case XmlRpcValue::kNil: out += "<nil/>"; break;
    case XmlRpcValue::kBool: out += v.boolean ? "<boolean>1</boolean>" : "<boolean>0</boolean>"; break;
    case XmlRpcValue::kInt: out += "<int>" + std::to_string(v.integer) + "</int>"; break;
    case XmlRpcValue::kDouble: {
      char buffer[64];
      auto r = std::to_chars(buffer, buffer + sizeof buffer, v.real);
      out += "<double>" + std::string(buffer, r.ptr) + "</double>";
      break;
    }
    case XmlRpcValue::kString:
      out += "<string>";
      escape_into(out, v.text);
      out += "</string>";
      break;
    case XmlRpcValue::kBinary:
      out += "<base64>" + base64_encode(v.text) + "</base64>";
      break;
    case XmlRpcValue::kArray:
      out += "<array><data>";
      for (const auto& item : v.items) encode_value(out, item);
      out += "</data></array>";
      break;
    case XmlRpcValue::kStruct:
      out += "<struct>";
      for (const auto& m : v.members) {
        out += "<member><name>";
        escape_into(out, m.name);
        out += "</name>";
        encode_value(out, m.value);
        out += "</member>";
      }
      out += "</struct>";
      break;
  }
  out += "</value>";
}

// The answer as a tree of elements with their character data.
struct Node {
  std::string name;
  std::string text;
  std::vector<std::unique_ptr<Node>> children;
};

using Reader = std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)>;

std::unique_ptr<Node> read_tree(std::string_view document) {
  if (document.size() > static_cast<size_t>(INT32_MAX)) {
    throw XmlRpcResponseError("the XML-RPC answer is too large");
  }
  // No entity substitution, no DTD loading, no network.
  Reader reader(xmlReaderForMemory(document.data(), static_cast<int>(document.size()), "answer.xml",
                                   nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                &xmlFreeTextReader);
  if (!reader) throw XmlRpcResponseError("the XML-RPC answer cannot be read");
  std::unique_ptr<Node> root;
  std::vector<Node*> open;
  int rc;
  while ((rc = xmlTextReaderRead(reader.get())) == 1) {
    const int type = xmlTextReaderNodeType(reader.get());
    switch (type) {
      case XML_READER_TYPE_DOCUMENT_TYPE:
        throw XmlRpcResponseError("the XML-RPC answer declares a document type");
      case XML_READER_TYPE_ENTITY_REFERENCE:
      case XML_READER_TYPE_ENTITY:
        throw XmlRpcResponseError("the XML-RPC answer uses an entity");
      case XML_READER_TYPE_ELEMENT: {
        if (static_cast<int>(open.size()) >= kMaxDepth) {
          throw XmlRpcResponseError("the XML-RPC answer is nested deeper than " +
                                    std::to_string(kMaxDepth) + " elements");
        }
        auto node = std::make_unique<Node>();
        const xmlChar* name = xmlTextReaderConstLocalName(reader.get());
        node->name = name ? reinterpret_cast<const char*>(name) : "";
        Node* raw = node.get();
        if (open.empty()) {
          root = std::move(node);
        } else {
          open.back()->children.push_back(std::move(node));
        }
        if (!xmlTextReaderIsEmptyElement(reader.get())) open.push_back(raw);
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        if (!open.empty()) open.pop_back();
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        if (!open.empty()) {
          const xmlChar* value = xmlTextReaderConstValue(reader.get());
          if (value) open.back()->text += reinterpret_cast<const char*>(value);
        }
        break;
      default:
        break;  // comments, processing instructions
    }
  }
  if (rc != 0 || !root) throw XmlRpcResponseError("the XML-RPC answer is not well-formed XML");
  return root;
}

const Node* only_child(const Node& node, std::string_view name) {
  const Node* found = nullptr;
  for (const auto& child : node.children) {
    if (child->name != name || found) {
      throw XmlRpcResponseError("unexpected <" + child->name + "> in <" + node.name + ">");
    }
    found = child.get();
  }
  if (!found) throw XmlRpcResponseError("<" + node.name + "> lacks <" + std::string(name) + ">");
  return found;
}

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

int64_t parse_int(std::string_view text) {
  std::string_view s = trimmed(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    throw XmlRpcResponseError("not an XML-RPC integer: " + shown(text));
  }
  return v;
}

XmlRpcValue decode_value(const Node& value_node) {
  XmlRpcValue v;
  if (value_node.children.empty()) {  // a bare <value> holds a string
    v.kind = XmlRpcValue::kString;
    v.text = value_node.text;
    return v;
  }
  if (value_node.children.size() > 1) throw XmlRpcResponseError("a <value> holds several values");
  const Node& typed = *value_node.children.front();
  const std::string& type = typed.name;
  if (type == "string" || type == "dateTime.iso8601") {
    v.kind = XmlRpcValue::kString;
    v.text = typed.text;
  } else if (type == "int" || type == "i4" || type == "i8") {
    v.kind = XmlRpcValue::kInt;
    v.integer = parse_int(typed.text);
  } else if (type == "boolean") {
    std::string_view s = trimmed(typed.text);
    if (s != "0" && s != "1") throw XmlRpcResponseError("not an XML-RPC boolean: " + shown(s));
    v.kind = XmlRpcValue::kBool;
    v.boolean = s == "1";
  } else if (type == "double") {
    std::string s(trimmed(typed.text));
    char* end = nullptr;
    v.real = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size()) {
      throw XmlRpcResponseError("not an XML-RPC double: " + shown(s));
    }
    v.kind = XmlRpcValue::kDouble;
  } else if (type == "base64") {
    v.kind = XmlRpcValue::kBinary;
    try {
      v.text = base64_decode(typed.text);
    } catch (const ValueError& e) {
      throw XmlRpcResponseError(std::string("an XML-RPC base64 value does not decode: ") + e.what());
    }
  } else if (type == "nil") {
    v.kind = XmlRpcValue::kNil;
  } else if (type == "array") {
    v.kind = XmlRpcValue::kArray;
    const Node* data = only_child(typed, "data");
    for (const auto& item : data->children) {
      if (item->name != "value") throw XmlRpcResponseError("unexpected <" + item->name + "> in <data>");
      v.items.push_back(decode_value(*item));
    }
  } else if (type == "struct") {
    v.kind = XmlRpcValue::kStruct;
    for (const auto& member : typed.children) {
      if (member->name != "member" || member->children.size() != 2 ||
          member->children[0]->name != "name" || member->children[1]->name != "value") {
        throw XmlRpcResponseError("a <struct> member is not a <name> and a <value>");
      }
      v.members.push_back({member->children[0]->text, decode_value(*member->children[1])});
    }
  } else {
    throw XmlRpcResponseError("unknown XML-RPC type <" + type + ">");
  }
  return v;
}

}  // namespace

XmlRpcValue XmlRpcValue::nil() { return {}; }

XmlRpcValue XmlRpcValue::string(std::string s) {
  XmlRpcValue v;
  v.kind = kString;
  v.text = std::move(s);
  return v;
}

XmlRpcValue XmlRpcValue::binary(std::string bytes) {
  XmlRpcValue v;
  v.kind = kBinary;
  v.text = std::move(bytes);
  return v;
}

XmlRpcValue XmlRpcValue::boolean_value(bool b) {
  XmlRpcValue v;
  v.kind = kBool;
  v.boolean = b;
  return v;
}

const XmlRpcValue* XmlRpcValue::member(std::string_view name) const {
  if (kind != kStruct) return nullptr;
  for (const auto& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

std::string encode_call(std::string_view method, const std::vector<XmlRpcValue>& params) {
  std::string out = "<?xml version='1.0'?>\n<methodCall><methodName>";
  escape_into(out, method);
  out += "</methodName><params>";
  for (const auto& p : params) {
    out += "<param>";
    encode_value(out, p);
    out += "</param>";
  }
  out += "</params></methodCall>\n";
  return out;
}

XmlRpcValue parse_response(std::string_view document) {
  std::unique_ptr<Node> root = read_tree(document);
  if (root->name != "methodResponse" || root->children.size() != 1) {
    throw XmlRpcResponseError("the answer is not an XML-RPC <methodResponse>");
  }
  const Node& body = *root->children.front();
  if (body.name == "fault") {
    XmlRpcValue fault = decode_value(*only_child(body, "value"));
    const XmlRpcValue* code = fault.member("faultCode");
    const XmlRpcValue* text = fault.member("faultString");
    if (!code || code->kind != XmlRpcValue::kInt || !text || text->kind != XmlRpcValue::kString) {
      throw XmlRpcResponseError("an XML-RPC fault lacks its faultCode or faultString");
    }
    throw XmlRpcFault(code->integer, text->text);
  }
  if (body.name != "params") throw XmlRpcResponseError("unexpected <" + body.name + "> in the answer");
  const Node* param = only_child(body, "param");
  return decode_value(*only_child(*param, "value"));
}

XmlRpcClient::XmlRpcClient(std::string url, double timeout_seconds, size_t max_answer_bytes)
    : url_(std::move(url)), timeout_seconds_(timeout_seconds), max_answer_bytes_(max_answer_bytes) {}

XmlRpcValue XmlRpcClient::call(std::string_view method, const std::vector<XmlRpcValue>& params) const {
  HttpRequest request;
  request.method = "POST";
  request.url = url_;
  request.headers = {{"Content-Type", "text/xml"}};
  request.body = encode_call(method, params);
  request.timeout_seconds = timeout_seconds_;
  request.connect_timeout_seconds = std::min(timeout_seconds_, 10.0);
  request.max_body_bytes = max_answer_bytes_;
  HttpResponse response;
  try {
    HttpClient http;
    response = http.send(request);
  } catch (const HttpTransportError& e) {
    switch (e.kind()) {
      case HttpTransportError::kConnectTimeout:
      case HttpTransportError::kReadTimeout:
      case HttpTransportError::kBodyTimeout:
        throw TimeoutError(e.what());
      case HttpTransportError::kBodyTooLarge:
        throw XmlRpcResponseError("the XML-RPC answer is longer than " +
                                  std::to_string(max_answer_bytes_) + " bytes");
      default:
        throw ConnectionFailedError(e.what());
    }
  }
  if (response.status != 200) {
    throw XmlRpcProtocolError(redact_url(url_), response.status,
                              "HTTP status " + std::to_string(response.status));
  }
  return parse_response(response.body);
}

}  // namespace vorn_tessary::converter
