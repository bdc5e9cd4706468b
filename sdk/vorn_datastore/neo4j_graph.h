// Neo4jGraphCapability: one Neo4j 5 database over Neo4j's HTTP transaction
// API (POST {url}/db/{database}/tx/commit), through the shared HTTP client.
//   Neo4jGraphCapability neo("http://127.0.0.1:7474", "neo4j");
//   Json rows = neo.query("MATCH (n) RETURN count(n) AS n", Json::object());
// A call runs as one transaction: all of it or nothing. Rows come back as
// maps from the RETURN aliases to values. Neo4j's own failures raise
// Neo4jError named as Neo4j's drivers name them (ClientError,
// CypherSyntaxError, ConstraintError, AuthError, TransientError,
// DatabaseError); no answer raises ServiceUnavailable. Credentials never
// appear in messages. Needs Neo4j 5 or later. Threads may share one: each
// concurrent call gets its own kept-alive connection.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn_core/exceptions.h"
#include "vorn_datastore/graph_store.h"
#include "vorn_datastore/store_http.h"

namespace vorn_tessary {
class HttpClient;
}

namespace vorn_datastore {

class Neo4jError : public vorn_core::BaseError {
 public:
  // `code`: Neo4j's status code ("Neo.ClientError.Statement.SyntaxError"),
  // empty for a failure without one.
  Neo4jError(std::string code, std::string message);
  const char* name() const noexcept override { return name_.c_str(); }
  const char* py_module() const noexcept override { return "neo4j.exceptions"; }
  Json py_attributes() const override;
  const std::string& code_text() const { return code_; }

 private:
  std::string code_;
  std::string name_;
};

class Neo4jGraphCapability : public BaseGraphCapability {
 public:
  // `url`: the HTTP endpoint ("http://host:7474"); `user` empty: no
  // authentication.
  Neo4jGraphCapability(std::string url, std::string database = "neo4j", std::string user = "",
                       std::string password = "");
  ~Neo4jGraphCapability() override;

  // One write transaction; rows of the statement's RETURN.
  virtual Json query(const std::string& statement, const Json& parameters);
  // Several statements in one write transaction; the rows of each.
  virtual std::vector<Json> query_all(const std::vector<std::pair<std::string, Json>>& statements);
  // A read-only transaction; at most `max_results` rows when given.
  virtual Json retrieve(const std::string& statement, const Json& parameters,
                        std::optional<int64_t> max_results = std::nullopt);

  void upsert_node(const Node& node) override;
  std::optional<int64_t> upsert_relationship(const Edge& edge) override;

  const std::string& url() const { return url_; }
  const std::string& database() const { return database_; }

 private:
  std::vector<Json> send(const std::vector<std::pair<std::string, Json>>& statements, bool read_only);

  std::string url_;
  std::string database_;
  std::string authorization_;
  IdleClients clients_;
};

}  // namespace vorn_datastore
