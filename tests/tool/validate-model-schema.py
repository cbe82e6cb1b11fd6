#!/usr/bin/env python3
"""Checks model files against the JSON Schema of the model format.

    validate-model-schema.py SCHEMA FILE...

The schema is checked against its own draft first. Every error is one line, "FILE: POINTER:
message"; the exit status is 0 when every file holds, 1 when one does not, 2 when the schema
itself is wrong or the validator is missing (Debian package python3-jsonschema).
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("validate-model-schema: no jsonschema module (Debian package python3-jsonschema)",
          file=sys.stderr)
    sys.exit(2)


def pointer(error):
    return "/" + "/".join(str(part) for part in error.absolute_path)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    try:
        validator_class.check_schema(schema)
    except jsonschema.exceptions.SchemaError as error:
        print(f"{argv[1]}: {pointer(error)}: {error.message}", file=sys.stderr)
        return 2
    validator = validator_class(schema)
    failed = False
    for name in argv[2:]:
        with open(name, encoding="utf-8") as f:
            document = json.load(f)
        errors = sorted(validator.iter_errors(document), key=lambda e: list(map(str, e.absolute_path)))
        for error in errors:
            print(f"{name}: {pointer(error)}: {error.message}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
