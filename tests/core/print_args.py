#!/usr/bin/env python3
# Prints its arguments as a JSON list on standard output.
import json
import sys

sys.stdout.write(json.dumps(sys.argv[1:]))
