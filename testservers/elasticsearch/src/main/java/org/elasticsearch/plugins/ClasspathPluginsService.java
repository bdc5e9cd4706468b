package org.elasticsearch.plugins;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;

import org.elasticsearch.Build;
import org.elasticsearch.common.settings.Settings;
import org.elasticsearch.env.Environment;
import org.elasticsearch.jdk.ModuleQualifiedExportsService;

/**
 * The plugins of an embedded node: instances of plugin classes found on the
 * class path, in place of the plugin folders of an installed server. Lives in
 * the server's package, as the loaded-plugin record is not public.
 */
public final class ClasspathPluginsService extends PluginsService {
  private final List<LoadedPlugin> loaded = new ArrayList<>();

  public ClasspathPluginsService(
      Settings settings, Environment environment, List<Class<? extends Plugin>> classes) {
    super(settings, environment.configFile(), environment.modulesFile(), environment.pluginsFile());
    for (Class<? extends Plugin> c : classes) {
      Plugin plugin;
      try {
        plugin = c.getConstructor().newInstance();
      } catch (ReflectiveOperationException e) {
        throw new IllegalStateException("cannot make plugin " + c.getName(), e);
      }
      PluginDescriptor descriptor =
          new PluginDescriptor(
              c.getSimpleName(), "class path plugin " + c.getName(), "1",
              Build.current().version(), "17", c.getName(), null, List.of(),
              false, false, false, false);
      loaded.add(new LoadedPlugin(descriptor, plugin));
    }
    loaded.addAll(super.plugins());
  }

  // The server runs from the class path, not as a named module: it has no
  // qualified exports to offer plugins.
  @Override
  protected void addServerExportsService(
      Map<String, List<ModuleQualifiedExportsService>> qualifiedExports) {}

  @Override
  protected List<LoadedPlugin> plugins() {
    return loaded;
  }
}
