package vorn.testservers;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Collections;
import java.util.List;

import org.opensearch.analysis.common.CommonAnalysisPlugin;
import org.opensearch.common.settings.Settings;
import org.opensearch.index.reindex.ReindexPlugin;
import org.opensearch.node.InternalSettingsPreparer;
import org.opensearch.node.Node;
import org.opensearch.painless.PainlessPlugin;
import org.opensearch.transport.Netty4Plugin;

/**
 * Starts one OpenSearch node on 127.0.0.1 with its data under the given folder:
 * the HTTP layer, the common analyzers, delete/update by query and painless.
 * Prints "READY <port>" once it answers, and stops when its standard input closes.
 *
 * <p>Usage: OpenSearchLauncher <home folder> <http port>
 */
public final class OpenSearchLauncher {
  private static final class EmbeddedNode extends Node {
    EmbeddedNode(Settings settings) {
      super(
          InternalSettingsPreparer.prepareEnvironment(
              settings, Collections.emptyMap(), null, () -> "vorn-test-node"),
          List.of(Netty4Plugin.class, CommonAnalysisPlugin.class, ReindexPlugin.class,
              PainlessPlugin.class),
          true);
    }
  }

  public static void main(String[] args) throws Exception {
    Path home = Path.of(args[0]).toAbsolutePath();
    int port = Integer.parseInt(args[1]);
    Files.createDirectories(home.resolve("config"));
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
    Node node = new EmbeddedNode(settings);
    node.start();
    System.out.println("READY " + port);
    System.out.flush();
    while (System.in.read() != -1) {
      // runs until the parent closes our standard input
    }
    node.close();
  }
}
