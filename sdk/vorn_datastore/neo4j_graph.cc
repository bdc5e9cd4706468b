/*
 * Sends Cypher statements to Neo4j as one JSON POST and turns the reply into rows keyed by column
 * name. The public calls all end in send, which builds the request, checks the reply and raises
 * Neo4jError for each failure it recognises; query and retrieve then pick out the single
 * statement's rows. The two upserts write MERGE statements, with ids and properties as parameters
 * and quoted labels in the text, and run them through query. After construction only the pool of
 * idle clients is used as shared working state.
 */
#include "vorn_datastore/neo4j_graph.h"

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"

namespace vorn_datastore {
namespace {

// The class name Neo4j's drivers give a status code.
std::string error_name(const std::string& code) {
  // The order matters: the security prefix and the two exact codes also start with
  // "Neo.ClientError.", so they must be tested before that general prefix. An unknown code ends as
  // DatabaseError.
  if (code.empty()) return "ServiceUnavailable";
  if (code.rfind("Neo.ClientError.Security.", 0) == 0) return "AuthError";
  if (code == "Neo.ClientError.Statement.SyntaxError") return "CypherSyntaxError";
  if (code == "Neo.ClientError.Schema.ConstraintValidationFailed") return "ConstraintError";
  if (code.rfind("Neo.ClientError.", 0) == 0) return "ClientError";
  if (code.rfind("Neo.TransientError.", 0) == 0) return "TransientError";
  return "DatabaseError";
}

// Labels and relationship types go into the statement text, not into the parameters, so a backtick
// inside one is doubled to keep it from ending the name: a`b becomes `a``b`.
std::string quoted(const std::string& identifier) {
  std::string out = "`";
  for (char c : identifier) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

}  // namespace

// name_ is computed from code_, not from the moved-from argument; this relies on code_ being
// declared before name_ in the class.
Neo4jError::Neo4jError(std::string code, std::string message)
    : vorn_core::BaseError(std::move(message)), code_(std::move(code)), name_(error_name(code_)) {}

Json Neo4jError::py_attributes() const {
  Json a = Json::object();
  if (!code_.empty()) a["code"] = code_;
  return a;
}

Neo4jGraphCapability::Neo4jGraphCapability(std::string url, std::string database, std::string user,
                                           std::string password)
    : url_(std::move(url)), database_(std::move(database)) {
  while (!url_.empty() && url_.back() == '/') url_.pop_back();
  // With no user, authorization_ stays empty, and send then leaves the header out.
  if (!user.empty()) authorization_ = vorn_tessary::basic_authorization(user, password);
}

Neo4jGraphCapability::~Neo4jGraphCapability() = default;

// Returns one array of row objects per entry in the reply's "results", in the reply's order.
std::vector<Json> Neo4jGraphCapability::send(const std::vector<std::pair<std::string, Json>>& statements,
                                             bool read_only) {
  Json body = {{"statements", Json::array()}};
  for (const auto& [statement, parameters] : statements) {
    // Parameters that are not an object, such as null, are sent as {}.
    body["statements"].push_back(
        {{"statement", statement}, {"parameters", parameters.is_object() ? parameters : Json::object()}});
  }
  vorn_tessary::HttpRequest request;
  request.method = "POST";
  request.url = url_ + "/db/" + database_ + "/tx/commit";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = vorn_tessary::dumps(body);
  if (!authorization_.empty()) request.headers.push_back({"Authorization", authorization_});
  if (read_only) request.headers.push_back({"access-mode", "READ"});
  vorn_tessary::HttpResponse response;
  try {
    response = clients_.send(request);
  } catch (const vorn_tessary::HttpTransportError& e) {
    // The empty code is what makes error_name choose ServiceUnavailable.
    throw Neo4jError("", "Neo4j at " + vorn_tessary::redact_url(url_) + " did not answer: " + e.what());
  }
  // Tested before the body is parsed, so a refusal becomes an AuthError even when the body is not
  // JSON.
  if (response.status == 401 || response.status == 403) {
    throw Neo4jError("Neo.ClientError.Security.Unauthorized", "Neo4j refused the credentials");
  }
  Json answer;
  try {
    answer = vorn_tessary::loads(response.body);
  } catch (const std::exception&) {
    throw Neo4jError("Neo.DatabaseError.General.UnknownError",
                     "Neo4j answered HTTP " + std::to_string(response.status) + " without JSON");
  }
  // Neo4j can report a failed statement in the body of a successful HTTP reply, so the errors list
  // decides here, not the status. Only its first entry is raised.
  if (answer.contains("errors") && !answer["errors"].empty()) {
    const Json& e = answer["errors"][0];
    throw Neo4jError(e.value("code", "Neo.DatabaseError.General.UnknownError"), e.value("message", ""));
  }
  std::vector<Json> out;
  for (const Json& result : answer.value("results", Json::array())) {
    Json rows = Json::array();
    const Json& columns = result["columns"];
    for (const Json& datum : result.value("data", Json::array())) {
      Json row = Json::object();
      // Pairs names with values by position: columns ["n","m"] and row [1,2] give {"n":1,"m":2}.
      for (size_t i = 0; i < columns.size(); ++i) row[columns[i].get<std::string>()] = datum["row"][i];
      rows.push_back(std::move(row));
    }
    out.push_back(std::move(rows));
  }
  return out;
}

Json Neo4jGraphCapability::query(const std::string& statement, const Json& parameters) {
  auto out = send({{statement, parameters}}, false);
  return out.empty() ? Json::array() : out[0];
}

std::vector<Json> Neo4jGraphCapability::query_all(
    const std::vector<std::pair<std::string, Json>>& statements) {
  return send(statements, false);
}

Json Neo4jGraphCapability::retrieve(const std::string& statement, const Json& parameters,
                                    std::optional<int64_t> max_results) {
  auto out = send({{statement, parameters}}, true);
  Json rows = out.empty() ? Json::array() : out[0];
  // The limit cuts the rows after the whole reply has arrived; it does not shorten the server's
  // work. With 5 rows and a limit of 2, rows 2 to 4 are erased.
  if (max_results && static_cast<int64_t>(rows.size()) > *max_results) {
    rows.erase(rows.begin() + *max_results, rows.end());
  }
  return rows;
}

// MERGE finds the node by label and id or creates it, so a repeated call updates it. SET += keeps
// properties that $props does not mention.
void Neo4jGraphCapability::upsert_node(const Node& node) {
  query("MERGE (n:" + quoted(node.type.empty() ? "Node" : node.type) +
            " {id: $id}) SET n += $props RETURN count(n) AS written",
        {{"id", node.id}, {"props", node.metadata.is_object() ? node.metadata : Json::object()}});
}

// Both ends must already exist: MATCH creates no nodes. A relationship of the same type and
// direction between them is reused and its properties updated.
std::optional<int64_t> Neo4jGraphCapability::upsert_relationship(const Edge& edge) {
  // Leaves the parenthesis open for the caller to add the id and close it: "(a:`Doc`" or, without
  // a label, "(a", which matches a node of any label.
  auto match = [](const char* var, const std::optional<std::string>& label) {
    return std::string("(") + var + (label && !label->empty() ? ":" + quoted(*label) : "");
  };
  Json rows = query("MATCH " + match("a", edge.source_type) + " {id: $s}) MATCH " +
                        match("b", edge.target_type) + " {id: $t}) MERGE (a)-[r:" + quoted(edge.type) +
                        "]->(b) SET r += $props RETURN count(r) AS written",
                    {{"s", edge.source_id},
                     {"t", edge.target_id},
                     {"props", edge.metadata.is_object() ? edge.metadata : Json::object()}});
  int64_t written = rows.empty() ? 0 : rows[0].value("written", 0);
  // count(r) gives a row holding 0 when either end was not found, so zero is reported as no value.
  if (written == 0) return std::nullopt;
  return written;
}

}  // namespace vorn_datastore
