"""vorn_tessary: fast native document processing for retrieval-augmented generation."""
