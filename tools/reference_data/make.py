"""Builds the shipped working directory's reference files and map from the
installed source packages. Usage: make.py NODE_MODULES OUTPUT_DIR"""

import os
import sys

import world_map


def main(modules, out):
    geo = os.path.join(out, "Data", "Geo")
    os.makedirs(geo, exist_ok=True)
    world_map.make(os.path.join(modules, "world-atlas", "countries-50m.json"), os.path.join(geo, "BluePlanet.bmp"))
    print("map picture: 1536 x 768, 256 colours, RLE8")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
