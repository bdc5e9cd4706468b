package vorn.testservers;

import java.nio.file.Path;
import org.neo4j.configuration.connectors.BoltConnector;
import org.neo4j.configuration.connectors.HttpConnector;
import org.neo4j.configuration.helpers.SocketAddress;
import org.neo4j.harness.Neo4j;
import org.neo4j.harness.Neo4jBuilders;

/**
 * Runs one Neo4j 5 server on loopback: HTTP on the given port, Bolt on the
 * next given port, data under the given folder, no authentication. Prints
 * "READY url" once it answers and stops when its standard input closes.
 *
 * <pre>java -cp ... vorn.testservers.Neo4jLauncher DIR HTTP_PORT BOLT_PORT</pre>
 */
public final class Neo4jLauncher {
  public static void main(String[] args) throws Exception {
    Neo4j neo = Neo4jBuilders.newInProcessBuilder(Path.of(args[0]))
        .withConfig(HttpConnector.enabled, true)
        .withConfig(HttpConnector.listen_address, new SocketAddress("127.0.0.1", Integer.parseInt(args[1])))
        .withConfig(BoltConnector.listen_address, new SocketAddress("127.0.0.1", Integer.parseInt(args[2])))
        .build();
    System.out.println("READY " + neo.httpURI());
    System.out.flush();
    while (System.in.read() != -1) {
    }
    neo.close();
    System.exit(0);
  }
}
