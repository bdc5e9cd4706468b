"""Structure parser of the nested HTML loader's page records."""
