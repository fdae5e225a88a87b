"""Checks JSON documents against the installed JSON Schema of zebpkg.

    python3 json_schema.py SCHEMA DOCUMENT...

Each document must match exactly one document kind of the schema; the
schema itself is checked first.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failed = False
    for path in sys.argv[2:]:
        with open(path) as f:
            document = json.load(f)
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
        for error in errors:
            failed = True
            # oneOf failures hide the cause: show the closest branch's errors.
            causes = sorted(error.context or [], key=lambda e: len(list(e.absolute_path)), reverse=True)[:3]
            print(f"{path}: {error.message[:200]}", file=sys.stderr)
            for cause in causes:
                print(f"    at {'/'.join(map(str, cause.absolute_path))}: {cause.message[:200]}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
