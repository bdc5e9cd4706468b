package org.elasticsearch.node;

import java.util.List;

import org.elasticsearch.common.settings.Settings;
import org.elasticsearch.env.Environment;
import org.elasticsearch.plugins.ClasspathPluginsService;
import org.elasticsearch.plugins.Plugin;
import org.elasticsearch.plugins.PluginsService;

/** Builds a node whose plugins are classes on the class path. */
public final class ClasspathNode {
  private ClasspathNode() {}

  public static Node create(Environment environment, List<Class<? extends Plugin>> plugins) {
    NodeServiceProvider provider =
        new NodeServiceProvider() {
          @Override
          PluginsService newPluginService(Environment env, Settings settings) {
            return new ClasspathPluginsService(settings, env, plugins);
          }
        };
    return new Node(NodeConstruction.prepareConstruction(environment, provider, true));
  }
}
