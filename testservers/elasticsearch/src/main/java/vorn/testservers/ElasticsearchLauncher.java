package vorn.testservers;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Collections;
import java.util.List;

import org.elasticsearch.common.logging.LogConfigurator;
import org.elasticsearch.common.settings.Settings;
import org.elasticsearch.env.Environment;
import org.elasticsearch.node.ClasspathNode;
import org.elasticsearch.node.InternalSettingsPreparer;
import org.elasticsearch.node.Node;
import org.elasticsearch.transport.netty4.Netty4Plugin;

/**
 * Starts one Elasticsearch 8 node on 127.0.0.1 with its data under the given
 * folder and its HTTP layer on the given port. Security is not loaded (the
 * node listens on loopback only). Prints "READY <port>" once started, and
 * stops when its standard input closes.
 *
 * <p>Usage: ElasticsearchLauncher <home folder> <http port>
 */
public final class ElasticsearchLauncher {
  public static void main(String[] args) throws Exception {
    Path home = Path.of(args[0]).toAbsolutePath();
    int port = Integer.parseInt(args[1]);
    for (String dir : new String[] {"config", "modules", "plugins", "data", "logs", "tmp"}) {
      Files.createDirectories(home.resolve(dir));
    }
    LogConfigurator.configureESLogging();
    Settings settings =
        Settings.builder()
            .put("path.home", home.toString())
            .put("path.data", home.resolve("data").toString())
            .put("path.logs", home.resolve("logs").toString())
            .put("cluster.name", "vorn-test")
            .put("node.name", "vorn-test-node")
            .put("network.host", "127.0.0.1")
            .put("http.port", port)
            .put("transport.port", "0")
            .put("http.type", "netty4")
            .put("transport.type", "netty4")
            .put("discovery.type", "single-node")
            .put("cluster.routing.allocation.disk.threshold_enabled", false)
            .put("action.auto_create_index", true)
            // The serial collector leaves garbage until the heap fills: a
            // breaker counting the heap's real use would refuse requests
            // that fit.
            .put("indices.breaker.total.use_real_memory", false)
            .build();
    LogConfigurator.configureWithoutConfig(settings);
    Environment environment =
        InternalSettingsPreparer.prepareEnvironment(
            settings, Collections.emptyMap(), home.resolve("config"), () -> "vorn-test-node");
    Node node = ClasspathNode.create(environment, List.of(Netty4Plugin.class));
    node.start();
    System.out.println("READY " + port);
    System.out.flush();
    while (System.in.read() != -1) {
      // runs until the parent closes our standard input
    }
    node.close();
  }
}
