// Reads [[statement, parameters], ...] as JSON on stdin and lints each with
// Neo4j's Cypher parser; prints every error and exits 1 when there is one.
const { lintCypherQuery } = require("@neo4j-cypher/language-support");
let input = "";
process.stdin.on("data", (d) => (input += d));
process.stdin.on("end", () => {
  const statements = JSON.parse(input);
  let failed = 0;
  for (const [statement, parameters] of statements) {
    const errors = lintCypherQuery(statement, { parameters }).diagnostics.filter((d) => d.severity === 1);
    if (errors.length) {
      failed++;
      console.log("cypher-lint: " + JSON.stringify(statement) + "\n  " + errors.map((e) => e.message).join("\n  "));
    }
  }
  console.log(`cypher-lint: ${statements.length - failed} of ${statements.length} statements pass`);
  process.exit(failed ? 1 : 0);
});
