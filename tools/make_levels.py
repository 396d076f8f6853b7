#!/usr/bin/env python3
"""Writes the stock scene data under assets/: the start scene, the game scene "test_level 2",
its thirty levels and the prefabs they use. The JSON it writes is what the game reads; edit the
tables below (or the JSON, and stop using this script) to tune the levels.

  python3 tools/make_levels.py           writes the levels and prefabs, and the game scene's
                                         level lists
  python3 tools/make_levels.py --check   checks the tables and that assets/ holds what they
                                         make; writes nothing"""
import json
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")

# Each level: buildings (side, z, width, height, depth, health), arsonists (speed, waypoints),
# civilians (speed, waypoints), the street it is on. Sides: -1 left of the street, +1 right;
# width runs across the street, depth along it.
WARM = [[0.86, 0.62, 0.42, 1], [0.78, 0.45, 0.38, 1], [0.93, 0.80, 0.55, 1], [0.65, 0.70, 0.78, 1],
        [0.82, 0.72, 0.62, 1], [0.70, 0.55, 0.65, 1]]

# The grounds a level's street can be laid in: the road's colour, then the pavements'. Levels
# 1-5 are on the first.
STREETS = {
    "asphalt": [[0.33, 0.34, 0.37, 1], [0.66, 0.64, 0.60, 1]],
    "cobbles": [[0.46, 0.41, 0.37, 1], [0.72, 0.67, 0.58, 1]],
    "dust": [[0.66, 0.57, 0.42, 1], [0.80, 0.73, 0.58, 1]],
    "brick": [[0.55, 0.31, 0.27, 1], [0.70, 0.63, 0.56, 1]],
    "night": [[0.17, 0.19, 0.23, 1], [0.40, 0.42, 0.47, 1]],
}

# Kinds of building: width (across the street), height, depth (along it).
KINDS = {
    "cottage": (3.6, 3.8, 3.6),
    "house": (4.0, 5.0, 4.0),
    "shop": (4.4, 4.2, 5.0),
    "tower": (3.8, 8.0, 3.8),
    "warehouse": (5.0, 5.4, 6.0),
}

# Where a street's buildings stand, (side, z), in the order a level takes them: a level with n
# buildings stands on the first n.
LAYOUTS = {
    # Both sides in turn, all the way down (seven: an eighth would stand in one of them).
    "staggered": [(-1, 6.5), (1, 9.5), (-1, 13), (1, 16), (-1, 19.5), (1, 22.5), (-1, 25.5)],
    # Pairs that face each other across the street.
    "avenue": [(-1, 12.5), (1, 12.5), (-1, 19), (1, 19), (-1, 6.5), (1, 6.5), (-1, 25), (1, 25)],
    # A row on the right, a few across from it.
    "terrace": [(1, 7), (1, 12), (1, 17), (1, 22), (-1, 10), (-1, 20), (-1, 15), (-1, 25)],
    # The houses at the far end: the water flies all the way.
    "far end": [(-1, 16), (1, 17.5), (-1, 21), (1, 22.5), (-1, 25.5), (1, 11.5), (-1, 11), (1, 6.5)],
    # A square in the middle: the houses at both ends of the street.
    "square": [(-1, 6.5), (1, 6.5), (-1, 24.5), (1, 24.5), (1, 13), (-1, 13), (-1, 19), (1, 19)],
}

# The buildings of a street, in its layout's order (taken round again when it has more).
MIXES = {
    "homes": ["house", "cottage"],
    "old town": ["cottage", "cottage", "house", "tower"],
    "high street": ["shop", "house", "shop", "tower"],
    "downtown": ["tower", "shop", "house", "tower"],
    "docks": ["warehouse", "house", "shop", "cottage"],
}


def street(layout, mix, count, health):
    """The buildings tuples of `count` buildings of `mix` standing on `layout`, each of `health`."""
    out = []
    for i, (side, z) in enumerate(LAYOUTS[layout][:count]):
        w, h, d = KINDS[MIXES[mix][i % len(MIXES[mix])]]
        out.append((side, z, w, h, d, health))
    return out


def made(street_name, layout, mix, count, health, arsonists, starts, civilians=(1.6, 1.8, 1.5),
         use_street=False):
    return {"street": street_name, "buildings": street(layout, mix, count, health), "arsonists": arsonists,
            "civilians": list(civilians), "arsonists_use_street": use_street, "starts": starts}


# The curve: levels rise three at a time, a hard one (the third) and then two that rest from it,
# each three a step above the last. docs/levels.md has what the bot makes of them.
LEVELS = [
    # 1: two houses near the pump, one slow arsonist who also strolls the street.
    {"buildings": [(-1, 10, 4.0, 5.0, 4.5, 400), (1, 17, 4.0, 4.5, 4.5, 400)],
     "arsonists": [3.0], "civilians": [1.6, 1.8], "starts": [1]},
    # 2: a third house further off; the arsonist goes from house to house.
    {"buildings": [(-1, 8, 4.0, 5.0, 4.0, 500), (1, 14, 4.0, 6.0, 4.0, 500), (-1, 21, 4.0, 4.0, 4.0, 500)],
     "arsonists": [3.2, 3.0], "civilians": [1.6, 1.7], "arsonists_use_street": False, "starts": [2, 1]},
    {"buildings": [(-1, 8, 4.0, 5.5, 4.0, 700), (1, 11, 4.0, 4.5, 4.0, 700), (-1, 18, 4.0, 6.5, 4.0, 700),
                   (1, 24, 4.0, 5.0, 4.0, 700)],
     "arsonists": [3.9, 4.0], "civilians": [1.6, 1.8, 1.5], "arsonists_use_street": False,
     "starts": [3, 2]},
    {"buildings": [(-1, 7, 4.0, 5.0, 3.8, 700), (1, 9, 4.0, 6.0, 3.8, 700), (-1, 14, 4.0, 7.0, 3.8, 700),
                   (1, 18, 4.0, 4.5, 3.8, 700), (-1, 23, 4.0, 5.5, 3.8, 700)],
     "arsonists": [3.6, 3.8, 3.4], "civilians": [1.7, 1.6, 1.8], "arsonists_use_street": False,
     "starts": [4, 3, 2]},
    {"buildings": [(-1, 7, 4.0, 5.0, 3.6, 700), (1, 7, 4.0, 6.5, 3.6, 700), (-1, 13, 4.0, 7.0, 3.6, 700),
                   (1, 15, 4.0, 5.0, 3.6, 700), (-1, 20, 4.0, 6.0, 3.6, 700), (1, 24, 4.0, 5.5, 3.6, 700)],
     "arsonists": [3.8, 4.0, 3.6], "civilians": [1.7, 1.8, 1.6, 1.9], "arsonists_use_street": False,
     "starts": [5, 4]},
    # 6-30: made of the tables above (street, layout, mix, buildings, health each, arsonists'
    # speeds, the houses they open on).
    made("cobbles", "terrace", "old town", 4, 450, [3.3], [3]),
    made("cobbles", "avenue", "homes", 5, 550, [3.5, 3.3], [2]),
    made("dust", "staggered", "high street", 6, 700, [3.8, 3.6, 3.4], [5, 4]),
    made("dust", "far end", "homes", 5, 650, [3.6, 3.5], [4]),
    made("brick", "square", "docks", 6, 650, [3.7, 3.5, 3.4], [2]),
    made("night", "staggered", "homes", 6, 750, [4.0, 3.8, 3.7], [5, 4]),
    made("asphalt", "avenue", "high street", 5, 600, [3.5, 3.4], [4]),
    made("cobbles", "terrace", "old town", 5, 700, [3.7, 3.5, 3.4], [4]),
    made("dust", "far end", "downtown", 6, 650, [3.8, 3.7, 3.6], [4, 3]),
    made("brick", "square", "homes", 6, 750, [3.8, 3.7, 3.5], [2]),
    made("night", "avenue", "homes", 6, 750, [3.8, 3.7, 3.6], [5, 1]),
    made("asphalt", "avenue", "downtown", 7, 800, [3.9, 3.8, 3.7], [6, 5]),
    made("cobbles", "far end", "old town", 6, 650, [3.6, 3.5], [4]),
    made("dust", "terrace", "homes", 7, 750, [3.8, 3.6, 3.7], [5]),
    made("brick", "avenue", "high street", 7, 750, [3.9, 3.8, 3.7, 3.5], [6, 5]),
    made("night", "square", "old town", 7, 700, [3.9, 3.8, 3.6], [3, 2]),
    made("asphalt", "terrace", "homes", 7, 750, [3.9, 3.7, 3.8], [6]),
    made("cobbles", "square", "high street", 7, 800, [4.1, 4.0, 3.9, 3.7], [6, 5, 4]),
    made("dust", "square", "homes", 7, 700, [4.0, 3.8, 3.7], [3, 2]),
    made("brick", "far end", "old town", 7, 750, [3.9, 3.8, 3.7], [4]),
    made("night", "avenue", "downtown", 8, 750, [4.2, 4.1, 4.0, 3.9], [7, 6, 5]),
    made("asphalt", "square", "homes", 7, 800, [4.0, 3.9, 3.8, 3.7], [3, 2]),
    made("cobbles", "terrace", "homes", 7, 750, [3.9, 3.8, 3.7], [6]),
    made("dust", "square", "downtown", 8, 800, [4.1, 4.0, 3.9, 3.8], [7, 6, 5]),
    made("brick", "far end", "homes", 7, 750, [3.9, 3.8, 3.7], [4]),
]

AIM_HEIGHT = 1.2
STREET_HALF = 3.5      # the street runs along z between x = -3.5 and 3.5
GROUND_Z = (0.0, 28.0)  # walkable and aimable ground


def building_prefab():
    return {
        "name": "Building", "layer": "Buildings",
        "components": [
            {"type": "Building", "_buildingEffects": ".", "_health": 500, "_textSpawner": "."},
            {"type": "BoxCollider", "size": [4, 5, 4], "center": [0, 2.5, 0]},
            # Slightly larger trigger: civilians notice a burning building before they touch it.
            {"type": "BoxCollider", "isTrigger": True, "size": [4.8, 5, 4.8], "center": [0, 2.5, 0]},
            {"type": "Renderer", "shape": "box", "size": [4, 5, 4], "offset": [0, 2.5, 0], "windows": True,
             "colors": [[0.86, 0.62, 0.42, 1]]},
            {"type": "BuildingEffects", "_fireEffects": ["Flames/Fire A", "Flames/Fire B", "Flames/Fire C"]},
            {"type": "BuildingTextureFire", "_building": ".", "_burningRenderers": ["Burnt"]},
            {"type": "HealthTextSpawner", "_minX": 1.0, "_minZ": 1.0, "_textTemplate": "/Templates/Health Text",
             "_buildingCanvas": "Canvas", "_plusColor": [0.3, 0.95, 0.4, 1], "_minusColor": [1, 0.3, 0.22, 1]},
        ],
        "children": [
            {"name": "Burnt", "components": [
                {"type": "Renderer", "shape": "box", "size": [4.04, 5.04, 4.04], "offset": [0, 2.5, 0],
                 "colors": [[0.12, 0.10, 0.09, 0]], "materialNames": ["burnt"]}]},
            {"name": "Flames", "position": [0, 5, 0], "children": [
                flame("Fire A", [-0.9, 0, -0.6]), flame("Fire B", [0.8, 0, 0.5]), flame("Fire C", [0.1, 0, -1.2])]},
            # Texts at a third of their size on a canvas scaled to match: they rise less far; the
            # area keeps every text on screen and under the top bar.
            {"name": "Canvas", "position": [0, 5.6, 0], "components": [
                {"type": "Canvas", "renderMode": 1, "worldScale": 0.02857},
                {"type": "HealthTextArea", "_spawner": "..", "_screenMin": [8, 60], "_screenMax": [532, 872],
                 "_textHalfWidth": 30}],
             "scale": [0.35, 0.35, 0.35]},
        ],
    }


def flame(name, pos):
    return {"name": name, "position": pos, "rotation": [-90, 0, 0], "scale": [0, 0, 0], "components": [
        {"type": "ParticleSystem", "looping": True, "emissionRate": 24, "startSpeed": 1.6, "startLifetime": 0.9,
         "startSize": 0.55, "coneAngle": 20, "gravityModifier": -0.1, "maxParticles": 60,
         "startColor": [1.0, 0.45, 0.08, 1]},
        {"type": "Renderer", "shape": "flame", "size": [1, 1, 1], "colors": [[1.0, 0.5, 0.1, 1]]}]}


def unit_prefab(kind):
    bad = kind == "arsonist"
    effects = {}
    children = []
    faces = [("Agressive", [0.95, 0.2, 0.15, 1]), ("Nervous", [0.95, 0.85, 0.3, 1]),
             ("Shocked", [0.4, 0.75, 1.0, 1]), ("Scared", [0.7, 0.5, 0.95, 1]),
             ("Sinister", [0.45, 0.1, 0.55, 1]), ("Laugh", [1.0, 0.6, 0.1, 1])]
    for face, colour in faces:
        key = "_" + face[0].lower() + face[1:] + "Smile"
        if face == "Agressive":
            key = "_agressiveSmile"
        effects[key] = "Faces/" + face
        children.append({"name": face, "components": [
            {"type": "ParticleSystem", "looping": False, "duration": 1.2, "emissionRate": 0, "burstCount": 1,
             "startSpeed": 0.6, "startLifetime": 1.2, "startSize": 0.6, "coneAngle": 5, "maxParticles": 2,
             "startColor": colour}]})
    comps = [
        {"type": "NavMeshAgent", "speed": 3.0 if bad else 1.6, "acceleration": 12, "angularSpeed": 540,
         "radius": 0.35, "stoppingDistance": 0.1},
        {"type": "Animator", "states": ["Idle", "Run", "TakeDamage", "Walk", "Fire", "RunAway", "Win", "Lose",
                                        "Fall"]},
        {"type": "UnitAnimator"},
        {"type": "UnitEffects", **effects},
        {"type": "CapsuleCollider", "radius": 0.4, "height": 1.8, "center": [0, 0.9, 0]},
        {"type": "Rigidbody", "isKinematic": True},
        {"type": "Renderer", "shape": "figure", "size": [0.7, 1.8, 0.7],
         "colors": [[0.2, 0.2, 0.22, 1] if bad else [0.25, 0.55, 0.9, 1]]},
    ]
    if bad:
        comps.append({"type": "BadUnitMover", "_health": 50, "_effects": "."})
    else:
        comps.append({"type": "GoodUnitMover", "_effects": "."})
    return {"name": "Arsonist" if bad else "Civilian", "layer": "Units", "components": comps,
            "children": [{"name": "Faces", "position": [0, 2.3, 0], "children": children}]}


# An arsonist's waypoint is small: it turns there, next to the fire point it came for. A
# civilian's is wide: a unit standing on the spot holds a walker about 1.9 m off it (2.2 m with
# two), and the walker must still count as there and walk on.
ARSONIST_POINT = 1.2
CIVILIAN_POINT = 4.6


def waypoint(name, pos, size=ARSONIST_POINT):
    return {"name": name, "position": pos, "layer": "Triggers", "components": [
        {"type": "WayPoint"},
        {"type": "BoxCollider", "isTrigger": True, "size": [size, 2, size], "center": [0, 1, 0]}]}


def level(index, plan):
    name = "Level %d" % (index + 1)
    buildings, fire_points, waypoints = [], [], []
    for i, (side, z, w, h, d, health) in enumerate(plan["buildings"]):
        bname = "House %s" % "ABCDEFGH"[i]
        x = side * (STREET_HALF + w / 2 + 0.1)
        colour = WARM[(i + index) % len(WARM)]
        buildings.append({
            "prefab": "prefabs/building.json", "name": bname, "position": [x, 0, z],
            "overrides": [
                {"path": "", "type": "Building", "fields": {"_health": health}},
                {"path": "", "type": "Renderer", "fields": {"size": [w, h, d], "offset": [0, h / 2, 0],
                                                             "colors": [colour]}},
                {"path": "", "type": "BoxCollider", "fields": {"size": [w, h, d], "center": [0, h / 2, 0]}},
                {"path": "Burnt", "type": "Renderer", "fields": {"size": [w + 0.04, h + 0.04, d + 0.04],
                                                                  "offset": [0, h / 2, 0]}},
                {"path": "Flames", "position": [0, h, 0]},
                {"path": "Canvas", "position": [0, h + 1, 0]},
            ]})
        # The fire point sits on the street in front of the building, where arsonists pass.
        fx = side * (STREET_HALF - 0.9)
        fire_points.append({"name": "Fire Point %s" % "ABCDEFGH"[i], "position": [fx, 0, z],
                            "layer": "Triggers", "components": [
                                {"type": "FirePoint", "_building": "/Levels/%s/Buildings/%s" % (name, bname)},
                                {"type": "BoxCollider", "isTrigger": True, "size": [1.6, 2, 2.2],
                                 "center": [0, 1, 0]}]})
        waypoints.append(waypoint("At %s" % bname, [side * (STREET_HALF - 0.9), 0, z + 0.4]))
    # Waypoints down the middle of the street, so that walks cross it.
    for j, z in enumerate([4, 12, 20, 25]):
        waypoints.append(waypoint("Street %d" % (j + 1), [(-1) ** j * 0.8, 0, z]))
    wp_paths = ["Waypoints/" + w["name"] for w in waypoints]

    # An arsonist that also walks to the street's points passes fewer fire points; on the harder
    # levels every run ends at a house.
    arsonist_paths = wp_paths_rel([p for p in wp_paths
                                   if plan.get("arsonists_use_street", True) or "Street" not in p])
    units = []
    bad_paths, good_paths = [], []
    for k, speed in enumerate(plan["arsonists"]):
        uname = "Arsonist %d" % (k + 1)
        units.append({"prefab": "prefabs/arsonist.json", "name": uname,
                      "position": arsonist_start(plan, k, fire_points),
                      "overrides": [{"path": "", "type": "BadUnitMover", "fields": {"_wayPoints": arsonist_paths}},
                                    {"path": "", "type": "NavMeshAgent", "fields": {"speed": speed}}]})
        bad_paths.append("Units/" + uname)
    # Civilians walk between their own, wider points: the street ones and the first two houses.
    walks = [waypoint(w["name"], w["position"], CIVILIAN_POINT) for w in waypoints
             if "Street" in w["name"]] + [waypoint(w["name"], w["position"], CIVILIAN_POINT)
                                          for w in waypoints[:2]]
    street_paths = wp_paths_rel(["Walks/" + w["name"] for w in walks])
    for k, speed in enumerate(plan["civilians"]):
        uname = "Civilian %d" % (k + 1)
        units.append({"prefab": "prefabs/civilian.json", "name": uname,
                      "position": [(-1) ** (k + 1) * 1.5, 0, 5 + 4 * k],
                      "overrides": [{"path": "", "type": "GoodUnitMover", "fields": {"_wayPoints": street_paths}},
                                    {"path": "", "type": "NavMeshAgent", "fields": {"speed": speed}}]})
        good_paths.append("Units/" + uname)

    building_paths = ["Buildings/" + b["name"] for b in buildings]
    return {
        "name": name, "active": False,
        "components": [
            {"type": "Level", "_buildings": building_paths},
            {"type": "FinishAction", "_winWindow": "/UI/Gameplay/Win Window", "_loseWindow": "/UI/Gameplay/Lose Window",
             "_objectsForDisable": ["/Pump", "/UI/Gameplay/Input Area", "/UI/Gameplay/Settings Button"],
             "_badUnits": bad_paths, "_goodUnits": good_paths, "_buildings": building_paths},
            {"type": "NavMeshSurface", "agentRadius": 0.35, "agentHeight": 1.8},
        ],
        "children": [
            {"name": "Ground", "position": [0, -0.1, (GROUND_Z[0] + GROUND_Z[1]) / 2],
             "components": [
                 {"type": "BoxCollider", "size": [16, 0.2, GROUND_Z[1] - GROUND_Z[0]]},
                 {"type": "NavMeshSource", "size": [16, 0.2, GROUND_Z[1] - GROUND_Z[0]]},
                 {"type": "Renderer", "shape": "box", "size": [16, 0.2, GROUND_Z[1] - GROUND_Z[0]],
                  "colors": STREETS[plan.get("street", "asphalt")], "materialNames": ["street", "pavement"]}]},
            {"name": "Buildings", "children": buildings},
            {"name": "Fire Points", "children": fire_points},
            {"name": "Waypoints", "children": waypoints},
            {"name": "Walks", "children": walks},
            {"name": "Units", "children": units},
        ],
    }


def arsonist_start(plan, k, fire_points):
    # "starts": the house whose fire point each arsonist stands on when the level opens (it lights
    # it at once); without it, the far end of the street.
    starts = plan.get("starts")
    if starts and k < len(starts):
        return list(fire_points[starts[k]]["position"])
    return [(-1) ** k * 1.0, 0, 24 - 2 * k]


def wp_paths_rel(paths):
    # Unit components sit on Levels/<level>/Units/<unit>: waypoints are two levels up.
    return ["../../" + p for p in paths]


def rect(anchor_min, anchor_max, pos=(0, 0), size=(0, 0), pivot=(0.5, 0.5)):
    return {"type": "RectTransform", "anchorMin": list(anchor_min), "anchorMax": list(anchor_max),
            "anchoredPosition": list(pos), "sizeDelta": list(size), "pivot": list(pivot)}


def text(name, value, size, anchor=(0.5, 0.5), pos=(0, 0), box=(400, 60), colour=(1, 1, 1, 1), bold=False):
    return {"name": name, "components": [rect(anchor, anchor, pos, box),
                                         {"type": "Text", "text": value, "fontSize": size, "color": list(colour),
                                          "bold": bold}]}


def button(name, label, pos, bindings, size=(260, 84), colour=(0.95, 0.45, 0.15, 1), anchor=(0.5, 0.5)):
    targets = [t for t, _ in bindings]
    methods = [m for _, m in bindings]
    return {"name": name, "components": [
        rect(anchor, anchor, pos, size),
        {"type": "Image", "color": list(colour), "cornerRadius": 18},
        {"type": "Button", "onClickTargets": targets, "onClickMethods": methods}],
        "children": [text("Label", label, 34, bold=True, box=size)]}


def window(name, title, subtitle, colour, buttons):
    return {"name": name, "active": False, "components": [
        rect((0, 0), (1, 1)), {"type": "Image", "color": [0, 0, 0, 0.55]}],
        "children": [
            {"name": "Panel", "components": [rect((0.5, 0.5), (0.5, 0.5), (0, 40), (440, 420)),
                                             {"type": "Image", "color": list(colour), "cornerRadius": 24}],
             "children": [text("Title", title, 44, pos=(0, 120), bold=True),
                          text("Subtitle", subtitle, 26, pos=(0, 50), box=(400, 80))]},
        ] + buttons}


def game_scene():
    levels = [{"prefab": "levels/level%d.json" % (i + 1)} for i in range(len(LEVELS))]
    level_paths = ["/Levels/Level %d" % (i + 1) for i in range(len(LEVELS))]
    ui = {"name": "UI", "components": [{"type": "Canvas", "renderMode": 0}], "children": [
        {"name": "Menu", "components": [rect((0, 0), (1, 1)), {"type": "Image", "color": [0.07, 0.09, 0.14, 0.82]}],
         "children": [
             text("Title", "HOSERUSH", 72, pos=(0, 250), box=(520, 110), colour=(1.0, 0.55, 0.15, 1), bold=True),
             text("Tagline", "Aim the water. Stop the arsonists.", 26, pos=(0, 180), box=(520, 50)),
             {"name": "Coin Badge", "components": [rect((1, 1), (1, 1), (-110, -50), (190, 60)),
                                                   {"type": "Image", "color": [0.15, 0.17, 0.24, 0.95], "cornerRadius": 30}],
              "children": [text("Coin Label", "COINS", 18, pos=(-45, 0), box=(80, 40), colour=(1, 0.85, 0.3, 1)),
                           text("Coins", "0", 28, pos=(35, 0), box=(110, 50), bold=True)]},
             button("Play", "PLAY", (0, -40), [("/GameManager", "Play"), ("/Pump", "SetActiveTrue"),
                                               ("/Aim Target", "SetActiveTrue"), ("/LevelLoader", "SetActiveTrue")],
                    size=(300, 100)),
         ]},
        {"name": "Gameplay", "active": False, "components": [rect((0, 0), (1, 1))], "children": [
            {"name": "Input Area", "components": [
                rect((0, 0), (1, 1)), {"type": "Image", "color": [0, 0, 0, 0]},
                {"type": "PlayerInput", "_camera": "/Main Camera", "_min": "Aim Min", "_max": "Aim Max"}],
             "children": [{"name": "Aim Min", "position": [-250, -440, 0]},
                          {"name": "Aim Max", "position": [250, 330, 0]}]},
            {"name": "Progress Bar", "components": [
                rect((0.5, 1), (0.5, 1), (0, -48), (420, 34)),
                {"type": "Image", "color": [0.12, 0.12, 0.16, 0.9], "cornerRadius": 17, "raycastTarget": False},
                {"type": "ProgressBar", "_filledImage": "Fill",
                 "_finishActions": [p + "" for p in level_paths]}],
             "children": [
                 {"name": "Fill", "components": [rect((0, 0), (1, 1), (0, 0), (-8, -8)),
                                                 {"type": "Image", "color": [1.0, 0.42, 0.1, 1], "imageType": 1,
                                                  "fillMethod": 0, "fillAmount": 1, "raycastTarget": False,
                                                  "cornerRadius": 13}]},
                 text("Label", "FIRE BUDGET", 18, box=(300, 30), colour=(1, 1, 1, 0.9), bold=True)]},
            button("Settings Button", "II", (-44, -48), [("/UI/Gameplay/Settings Window", "SettingsWindow.OpenWindow")],
                   size=(64, 64), colour=(0.2, 0.24, 0.32, 0.95), anchor=(1, 1)),
            {"name": "Start Window", "components": [rect((0, 0), (1, 1)),
                                                    {"type": "Image", "color": [0, 0, 0, 0.35], "raycastTarget": False},
                                                    {"type": "StartWindow", "_playerInput": "/UI/Gameplay/Input Area"}],
             "children": [text("Hint", "TOUCH AND DRAG TO SPRAY", 34, pos=(0, 60), box=(520, 60), bold=True)]},
            window("Win Window", "WELL DONE!", "Every fire is out.", (0.16, 0.55, 0.32, 0.96),
                   [button("Next", "NEXT", (0, -80), [("/LevelLoader", "LoadNextLevel")])]),
            window("Lose Window", "BURNED DOWN", "The fire budget ran out.", (0.62, 0.18, 0.14, 0.96),
                   [button("Restart", "RESTART", (0, -80), [("/LevelLoader", "RestartLevel")])]),
            {"name": "Settings Window", "active": False, "components": [
                rect((0, 0), (1, 1)), {"type": "Image", "color": [0, 0, 0, 0.6]},
                {"type": "SettingsWindow", "_soundButton": "Sound", "_vibroButton": "Vibration",
                 "_enabledSoundSprite": "sound_on", "_disabledSoundSprite": "sound_off",
                 "_enabledVibroSprite": "vibration_on", "_disabledVibroSprite": "vibration_off"}],
             "children": [
                 text("Title", "SETTINGS", 44, pos=(0, 200), bold=True),
                 {"name": "Sound", "components": [rect((0.5, 0.5), (0.5, 0.5), (0, 60), (300, 80)),
                                                  {"type": "Image", "sprite": "sound_on", "color": [0.25, 0.6, 0.95, 1],
                                                   "cornerRadius": 16},
                                                  {"type": "Button", "onClickTargets": [".."],
                                                   "onClickMethods": ["SettingsWindow.ChangeVolume"]}],
                  "children": [text("Label", "SOUND", 30, box=(300, 80), bold=True)]},
                 {"name": "Vibration", "components": [rect((0.5, 0.5), (0.5, 0.5), (0, -40), (300, 80)),
                                                      {"type": "Image", "sprite": "vibration_on",
                                                       "color": [0.25, 0.6, 0.95, 1], "cornerRadius": 16},
                                                      {"type": "Button", "onClickTargets": [".."],
                                                       "onClickMethods": ["SettingsWindow.ChangeVibro"]}],
                  "children": [text("Label", "VIBRATION", 30, box=(300, 80), bold=True)]},
                 button("Close", "CLOSE", (0, -160), [("/UI/Gameplay/Settings Window", "SettingsWindow.CloseWindow")]),
             ]},
        ]},
    ]}
    return {"name": "test_level 2", "objects": [
        {"name": "Main Camera", "tag": "MainCamera", "position": [0, 21, -6.5], "rotation": [52, 0, 0],
         "components": [{"type": "Camera", "fieldOfView": 60, "backgroundColor": [0.52, 0.72, 0.88, 1]}]},
        {"name": "Game Settings", "components": [{"type": "GameSettings", "_800x1000": False}]},
        {"name": "Vibration", "components": [{"type": "VibroControl"}]},
        {"name": "GameManager", "components": [
            {"type": "GameManager", "Menu": "/UI/Menu", "Gameplay": "/UI/Gameplay", "CoinText": "/UI/Menu/Coin Badge/Coins",
             "LevelLoader": "/LevelLoader", "LevelGameObject": "/Levels"}]},
        {"name": "Templates", "active": False, "children": [
            {"name": "Health Text", "components": [
                rect((0.5, 0.5), (0.5, 0.5), (0, 0), (120, 60)),
                {"type": "Text", "text": "+1", "fontSize": 54, "color": [1, 1, 1, 1], "bold": True}]},
            {"name": "Splash", "components": [
                {"type": "ParticleSystem", "playOnAwake": True, "looping": False, "duration": 0.3, "emissionRate": 0,
                 "burstCount": 8, "startSpeed": 3, "startLifetime": 0.45, "startSize": 0.2, "coneAngle": 70,
                 "gravityModifier": 1, "maxParticles": 8, "startColor": [0.75, 0.9, 1.0, 0.9]},
                {"type": "DelayObjectDestroyer", "_timeToDestroy": 0.6}]},
        ]},
        {"name": "Levels", "children": levels},
        # The aiming surface: an invisible sheet at chest height over the whole street, so that the
        # stream flies level into walls and arsonists alike.
        {"name": "Aim Plane", "layer": "BackForMover", "position": [0, AIM_HEIGHT, 14], "components": [
            {"type": "BoxCollider", "size": [40, 0.05, 60]}]},
        # The pump and its aim wait behind the menu until play begins.
        {"name": "Aim Target", "active": False, "position": [0, AIM_HEIGHT, 13], "components": [
            {"type": "TargetMover", "_input": "/UI/Gameplay/Input Area", "_camera": "/Main Camera",
             "_scalingX": 1.4, "_scalingY": 1.4},
            {"type": "Renderer", "shape": "ring", "size": [1.2, 0.05, 1.2], "colors": [[1, 1, 1, 0.8]]}]},
        {"name": "Pump", "active": False, "position": [0, 0.9, 1.5], "components": [
            {"type": "NewPumpRotator", "_target": "/Aim Target"},
            {"type": "PumpActivator", "_input": "/UI/Gameplay/Input Area", "_waterEffect": "Nozzle"},
            {"type": "Renderer", "shape": "pump", "size": [1.2, 0.9, 1.6], "colors": [[0.85, 0.12, 0.1, 1]]}],
         "children": [{"name": "Nozzle", "position": [0, 0.3, 0.9], "components": [
             {"type": "ParticleSystem", "looping": True, "emissionRate": 150, "startSpeed": 24, "startLifetime": 1.3,
              "startSize": 0.16, "coneAngle": 2, "gravityModifier": 0.08, "maxParticles": 400,
              "startColor": [0.35, 0.7, 1.0, 0.95], "collision": True,
              "collidesWith": (1 << 0) | (1 << 9) | (1 << 10)},
             {"type": "Water", "_streamEffect": "/Templates/Splash"}]}]},
        {"name": "LevelLoader", "active": False, "components": [
            {"type": "LevelLoader", "_levels": level_paths, "_progressBar": "/UI/Gameplay/Progress Bar"}]},
        ui,
    ]}


def start_scene():
    return {"name": "start", "objects": [
        {"name": "Main Camera", "tag": "MainCamera", "position": [0, 10, -10], "rotation": [40, 0, 0],
         "components": [{"type": "Camera", "backgroundColor": [0.07, 0.09, 0.14, 1]}]},
        {"name": "Splash", "components": [{"type": "Splash"}]},
        {"name": "UI", "components": [{"type": "Canvas"}], "children": [
            text("Title", "HOSERUSH", 80, pos=(0, 60), box=(520, 120), colour=(1.0, 0.55, 0.15, 1), bold=True),
            text("Loading", "loading the city...", 28, pos=(0, -40), box=(520, 50), colour=(1, 1, 1, 0.8)),
        ]},
    ]}


def check(index, plan):
    """What makes a level playable at all: the problems of level `index` (from 0), as lines."""
    name = "level %d" % (index + 1)
    problems = []
    buildings = plan["buildings"]
    if not 1 <= len(buildings) <= 8:
        problems.append("%s: %d buildings; a level has 1 to 8 (fire points A to H)" % (name, len(buildings)))
    if not plan["arsonists"]:
        problems.append("%s: no arsonist; the level could never be won" % name)
    if not plan["civilians"]:
        problems.append("%s: no civilian; a fallen arsonist turns into a copy of the first" % name)
    if plan.get("street", "asphalt") not in STREETS:
        problems.append("%s: no street called %r" % (name, plan["street"]))
    for speed in plan["arsonists"] + plan["civilians"]:
        if not 0 < speed <= 6:
            problems.append("%s: a unit's speed %.1f is outside 0 to 6 m/s" % (name, speed))
    for i, (side, z, w, h, d, health) in enumerate(buildings):
        if health <= 0:
            problems.append("%s: house %s has no health" % (name, "ABCDEFGH"[i]))
        # The water's reach: the aim's rectangle covers the street from the pump to about 27 m.
        if not 6 <= z <= 25.5:
            problems.append("%s: house %s at %.1f m is out of the water's reach (6 to 25.5 m)"
                            % (name, "ABCDEFGH"[i], z))
        for j in range(i):
            oside, oz, _, _, od, _ = buildings[j]
            if oside == side and abs(oz - z) < (d + od) / 2 + 0.5:
                problems.append("%s: houses %s and %s stand in each other (%.1f and %.1f m)"
                                % (name, "ABCDEFGH"[j], "ABCDEFGH"[i], oz, z))
    starts = plan.get("starts", [])
    if len(set(starts)) != len(starts) or any(not 0 <= k < len(buildings) for k in starts):
        problems.append("%s: arsonists open on houses %s; each on a house of its own" % (name, starts))
    if len(starts) > len(plan["arsonists"]):
        problems.append("%s: more start houses than arsonists" % name)
    return problems


def write(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(dumps(data))


def dumps(data):
    return json.dumps(data, indent=1) + "\n"


def scene_with_levels(text, count):
    """The game scene's text with its level list, the loader's and the progress bar's made for
    `count` levels; the rest of the hand-tuned scene stays as it is, to the byte."""
    prefabs = ",\n".join('    {\n     "prefab": "levels/level%d.json"\n    }' % (i + 1) for i in range(count))
    text, n = re.subn(r'("name": "Levels",\n   "children": \[\n)(?:    \{\n     "prefab": "levels/level\d+\.json"'
                      r'\n    \},?\n)+', lambda m: m.group(1) + prefabs + "\n", text)
    if n != 1:
        raise SystemExit("scenes/game.json: the Levels object was not found")
    for key in ("_levels", "_finishActions"):
        def paths(m):
            pad = m.group(2)
            return m.group(1) + ",\n".join('%s"/Levels/Level %d"' % (pad, i + 1) for i in range(count)) + "\n"
        text, n = re.subn(r'("%s": \[\n)( +)"/Levels/Level \d+"(?:,\n +"/Levels/Level \d+")*\n' % key, paths, text)
        if n != 1:
            raise SystemExit("scenes/game.json: the list %s was not found" % key)
    return text


def stock_files():
    """Every file the tables make, by its path under assets/, with its text."""
    files = {"prefabs/building.json": dumps(building_prefab()),
             "prefabs/arsonist.json": dumps(unit_prefab("arsonist")),
             "prefabs/civilian.json": dumps(unit_prefab("civilian"))}
    for i, plan in enumerate(LEVELS):
        files["levels/level%d.json" % (i + 1)] = dumps(level(i, plan))
    with open(os.path.join(ROOT, "scenes/game.json")) as f:
        files["scenes/game.json"] = scene_with_levels(f.read(), len(LEVELS))
    return files


def main():
    args = sys.argv[1:]
    problems = [p for i, plan in enumerate(LEVELS) for p in check(i, plan)]
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    if "--check" in args:
        # assets/ must hold what the tables make: a level tuned in its JSON alone is lost the
        # next time this script runs.
        stale = []
        for rel, text in stock_files().items():
            try:
                with open(os.path.join(ROOT, rel)) as f:
                    if f.read() != text:
                        stale.append(rel)
            except FileNotFoundError:
                stale.append(rel)
        extra = sorted(f for f in os.listdir(os.path.join(ROOT, "levels"))
                       if f not in ["level%d.json" % (i + 1) for i in range(len(LEVELS))])
        for rel in stale:
            print("assets/%s differs from what tools/make_levels.py makes" % rel, file=sys.stderr)
        for f in extra:
            print("assets/levels/%s is no level of the table" % f, file=sys.stderr)
        if stale or extra:
            return 1
        print("%d levels checked" % len(LEVELS))
        return 0
    # The levels, the prefabs and the scene's level lists by default; the two scenes have been
    # tuned by hand since, so they are written whole again only when asked ("--scenes").
    for rel, text in stock_files().items():
        with open(os.path.join(ROOT, rel), "w") as f:
            f.write(text)
    if "--scenes" in args:
        write("scenes/game.json", game_scene())
        write("scenes/start.json", start_scene())
    return 0


if __name__ == "__main__":
    sys.exit(main())
