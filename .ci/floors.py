"""Prints a pip constraints file that pins every declared floor of pyproject.toml.

Each `name>=version` of the build requirements, the dependencies and the test extra becomes
`name==version`, so that one install with these constraints tests what the package claims to
work with at its lowest.
"""

import pathlib
import re
import sys
import tomllib

project = tomllib.loads((pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml").read_text())
wanted = (project["build-system"]["requires"] + project["project"]["dependencies"]
          + project["project"]["optional-dependencies"]["test"])
for requirement in wanted:
    found = re.match(r"^([A-Za-z0-9_.\-]+)(?:\[[^\]]*\])?\s*>=\s*([0-9][0-9A-Za-z.]*)", requirement)
    if not found:
        sys.exit(f"no floor in the requirement {requirement!r}")
    print(f"{found[1]}=={found[2]}")
