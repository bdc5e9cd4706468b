package vorn.testservers;

import java.nio.file.Path;
import java.util.Map;
import org.neo4j.configuration.Config;
import org.neo4j.configuration.SettingImpl;
import org.neo4j.configuration.connectors.BoltConnector;
import org.neo4j.configuration.connectors.HttpConnector;
import org.neo4j.configuration.helpers.SocketAddress;
import org.neo4j.graphdb.config.Setting;
import org.neo4j.harness.Neo4j;
import org.neo4j.harness.Neo4jBuilder;
import org.neo4j.harness.Neo4jBuilders;

/**
 * Runs one Neo4j 5 server on loopback: HTTP on the given port, Bolt on the
 * next given port, data under the given folder, no authentication, and any
 * further settings given as name=value in Neo4j's own form. Prints
 * "READY url" once it answers and stops when its standard input closes.
 *
 * <pre>java -cp ... vorn.testservers.Neo4jLauncher DIR HTTP_PORT BOLT_PORT [name=value ...]</pre>
 */
public final class Neo4jLauncher {
  @SuppressWarnings("unchecked")
  public static void main(String[] args) throws Exception {
    Neo4jBuilder builder = Neo4jBuilders.newInProcessBuilder(Path.of(args[0]))
        .withConfig(HttpConnector.enabled, true)
        .withConfig(HttpConnector.listen_address, new SocketAddress("127.0.0.1", Integer.parseInt(args[1])))
        .withConfig(BoltConnector.listen_address, new SocketAddress("127.0.0.1", Integer.parseInt(args[2])));
    Map<String, Setting<Object>> declared = Config.defaults().getDeclaredSettings();
    for (int i = 3; i < args.length; i++) {
      int eq = args[i].indexOf('=');
      Setting<Object> setting = eq > 0 ? declared.get(args[i].substring(0, eq)) : null;
      if (setting == null) {
        throw new IllegalArgumentException("not a Neo4j setting: " + args[i]);
      }
      builder = builder.withConfig(setting, ((SettingImpl<Object>) setting).parse(args[i].substring(eq + 1)));
    }
    Neo4j neo = builder.build();
    System.out.println("READY " + neo.httpURI());
    System.out.flush();
    while (System.in.read() != -1) {
    }
    neo.close();
    System.exit(0);
  }
}
