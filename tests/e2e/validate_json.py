#!/usr/bin/python3
"""Validates Tarnwick JSON documents against schema/tarnwick-results.schema.json
with python3-jsonschema (draft 2020-12), a reader independent of the writer.

    validate_json.py FILE...    a line per problem; exit status 1 when any document
                                is not JSON or does not match the schema

The schema itself is checked first.
"""
import json
import os
import sys

import jsonschema

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "schema",
                      "tarnwick-results.schema.json")


def main(paths):
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    with open(SCHEMA, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failed = False
    for path in paths:
        try:
            with open(path, "rb") as f:
                # Strict: the bytes must be UTF-8 and the text one JSON value.
                document = json.loads(f.read().decode("utf-8"))
        except (OSError, ValueError) as error:
            print("%s: not a JSON document: %s" % (path, error))
            failed = True
            continue
        for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
            where = "/".join(str(p) for p in error.absolute_path)
            print("%s: /%s: %s" % (path, where, error.message[:300]))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
