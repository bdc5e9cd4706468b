"""Structure parser of the flat HTML loader's elements."""
