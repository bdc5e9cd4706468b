"""IDRegulationGraphDataGenerator: regulation chunks gain the nodes and edges of the legal graph."""
from vorn_tessary._native import data_generator_regulation as _native

IDRegulationGraphDataGenerator = _native.IDRegulationGraphDataGenerator
