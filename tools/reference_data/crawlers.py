"""CrawlerAgents.txt: the crawler-user-agents project's patterns, one a line,
in the list's order. Each is checked against the User-Agents the project
gives for it, so that a pattern this build would not match is never
shipped."""

import json
import os
import re


def write(modules, path):
    with open(os.path.join(modules, "crawler-user-agents", "crawler-user-agents.json")) as f:
        crawlers = json.load(f)
    patterns = []
    for crawler in crawlers:
        pattern = crawler["pattern"]
        if "\n" in pattern or "\r" in pattern:
            raise SystemExit(f"crawler pattern on more than one line: {pattern!r}")
        compiled = re.compile(pattern)
        for instance in crawler.get("instances", []):
            if not compiled.search(instance):
                raise SystemExit(f"crawler pattern {pattern!r} does not match its own {instance!r}")
        patterns.append(pattern)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(p + "\n" for p in patterns))
    return len(patterns)
