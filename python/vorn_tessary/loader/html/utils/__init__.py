"""The HTML loaders' utilities: page head and links, text, the removal filter, table grids."""
