"""The item pipelines the Zyte page spider's settings name. That spider
yields no items, so they hold nothing."""
