"""Package containing utility modules for Vector Indexer."""
from vorn_tessary.indexer.vector.utils.vector_db_utils import (create_datastore_instance,
                                                               redact_em_invoker_kwargs)

__all__ = ["create_datastore_instance", "redact_em_invoker_kwargs"]
