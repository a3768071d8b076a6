"""The world map picture: country shapes drawn in the equirectangular
projection that the map points use, saved as a 256-colour RLE8 bitmap."""

import json
import struct

from PIL import Image, ImageDraw

WIDTH, HEIGHT = 1536, 768
# Drawn larger and reduced, so that coasts and borders come out smooth.
SUPERSAMPLE = 3

# Pale, low-saturation colours: the route is drawn in pure red and the
# marked names in pure blue, and both must stand out on land and sea.
OCEAN = (203, 222, 232)
LAND = (244, 240, 226)
GRATICULE = (188, 208, 220)
COAST = (120, 140, 150)
BORDER = (160, 130, 100)


def project(lon, lat, scale=1):
    return ((lon + 180.0) / 360.0 * WIDTH * scale, (90.0 - lat) / 180.0 * HEIGHT * scale)


def decode_arcs(topology):
    (sx, sy), (tx, ty) = topology["transform"]["scale"], topology["transform"]["translate"]
    arcs = []
    for arc in topology["arcs"]:
        x = y = 0
        points = []
        for dx, dy in arc:
            x += dx
            y += dy
            points.append((x * sx + tx, y * sy + ty))
        arcs.append(points)
    return arcs


def ring_points(arcs, ring):
    points = []
    for index in ring:
        arc = arcs[index] if index >= 0 else arcs[~index][::-1]
        points.extend(arc if not points else arc[1:])
    return points


def polygons(geometry):
    if geometry["type"] == "Polygon":
        return [geometry["arcs"]]
    if geometry["type"] == "MultiPolygon":
        return geometry["arcs"]
    return []


def unwrap(ring):
    """Longitudes made continuous across the antimeridian; a ring around a pole
    (it turns once round the globe) is closed over that pole."""
    points = [ring[0]]
    for lon, lat in ring[1:]:
        previous = points[-1][0]
        while lon - previous > 180:
            lon -= 360
        while lon - previous < -180:
            lon += 360
        points.append((lon, lat))
    turn = points[-1][0] - points[0][0]
    if abs(turn) > 180:
        pole = -90 if sum(lat for _, lat in points) < 0 else 90
        points += [(points[-1][0], pole), (points[0][0], pole)]
    return points


def land_rings(arcs, polygon):
    """The rings to fill: the outer one, and any ring that goes round a pole
    (on the sphere the land between a polar coast and the pole)."""
    rings = [unwrap(ring_points(arcs, ring)) for ring in polygon]
    return rings[:1] + [ring for ring in rings[1:] if abs(ring[-1][1]) == 90]


def seam(a, b):
    """Segments across or along the antimeridian and along a pole are cuts of
    the sphere, not coasts."""
    return abs(a[0] - b[0]) > 180 or (abs(a[0]) > 179.99 and abs(b[0]) > 179.99) or (abs(a[1]) > 89.9 and abs(b[1]) > 89.9)


def draw(topology):
    arcs = decode_arcs(topology)
    countries = topology["objects"]["countries"]["geometries"]
    s = SUPERSAMPLE
    image = Image.new("RGB", (WIDTH * s, HEIGHT * s), OCEAN)
    pen = ImageDraw.Draw(image)

    for lon in range(-180, 181, 30):
        pen.line([project(lon, 90, s), project(lon, -90, s)], fill=GRATICULE, width=s)
    for lat in range(-60, 61, 30):
        pen.line([project(-180, lat, s), project(180, lat, s)], fill=GRATICULE, width=s)

    # Holes in the country shapes are enclaves that another country fills.
    uses = [0] * len(arcs)
    for country in countries:
        for polygon in polygons(country):
            for ring in land_rings(arcs, polygon):
                for shift in (-360, 0, 360):
                    pen.polygon([project(lon + shift, lat, s) for lon, lat in ring], fill=LAND)
            for ring in polygon:
                for index in ring:
                    uses[index if index >= 0 else ~index] += 1

    # An arc shared by two countries is a border, one used once is a coast.
    for wanted, colour in ((2, BORDER), (1, COAST)):
        for index, arc in enumerate(arcs):
            if (uses[index] >= 2) != (wanted == 2) or uses[index] == 0:
                continue
            for a, b in zip(arc, arc[1:]):
                if not seam(a, b):
                    pen.line([project(*a, s), project(*b, s)], fill=colour, width=s)

    image = image.resize((WIDTH, HEIGHT), Image.LANCZOS)
    return image.quantize(colors=256, method=Image.MEDIANCUT, dither=Image.NONE)


def rle8_rows(pixels, width, height):
    """Encoded runs, bottom row first as the format stores them."""
    out = bytearray()
    for y in range(height - 1, -1, -1):
        row = pixels[y * width:(y + 1) * width]
        x = 0
        while x < width:
            run = 1
            while x + run < width and run < 255 and row[x + run] == row[x]:
                run += 1
            if run >= 3 or width - x < 3:
                out += bytes((run, row[x]))
                x += run
                continue
            # A literal stretch up to the next run of three equal bytes.
            end = x
            while end < width and end - x < 255:
                if end + 2 < width and row[end] == row[end + 1] == row[end + 2]:
                    break
                end += 1
            count = end - x
            if count < 3:
                for value in row[x:end]:
                    out += bytes((1, value))
            else:
                out += bytes((0, count)) + row[x:end]
                if count % 2:
                    out += b"\0"
            x = end
        out += b"\0\0"
    out[-2:] = b"\0\1"
    return bytes(out)


def save_rle8_bmp(image, path):
    width, height = image.size
    palette = image.getpalette()[: 256 * 3]
    palette += [0] * (256 * 3 - len(palette))
    table = b"".join(bytes((palette[i + 2], palette[i + 1], palette[i], 0)) for i in range(0, 768, 3))
    data = rle8_rows(image.tobytes(), width, height)
    offset = 14 + 40 + len(table)
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 3780, 3780, 256, 0)
    with open(path, "wb") as f:
        f.write(header + info + table + data)


def make(topology_path, bmp_path):
    with open(topology_path) as f:
        image = draw(json.load(f))
    save_rle8_bmp(image, bmp_path)
    return image
