# Bounce: 100 balls moving through 50 steps in a 500 by 500 box, placed and
# launched by the suite's linear-congruential generator; counts the bounces
# off the walls (1331 per run), 300 runs.
def next_random(random):
    # (seed * 1309 + 13849) & 65535, written as a remainder: the seed is never negative.
    random["seed"] = (random["seed"] * 1309 + 13849) % 65536
    return random["seed"]

def ball(random):
    x = next_random(random) % 500
    y = next_random(random) % 500
    x_vel = next_random(random) % 300 - 150
    y_vel = next_random(random) % 300 - 150
    return {"x": x, "y": y, "x_vel": x_vel, "y_vel": y_vel}

def bounce(b):
    x_limit = 500
    y_limit = 500
    bounced = False
    b["x"] += b["x_vel"]
    b["y"] += b["y_vel"]
    if b["x"] > x_limit:
        b["x"] = x_limit
        b["x_vel"] = 0 - abs(b["x_vel"])
        bounced = True
    if b["x"] < 0:
        b["x"] = 0
        b["x_vel"] = abs(b["x_vel"])
        bounced = True
    if b["y"] > y_limit:
        b["y"] = y_limit
        b["y_vel"] = 0 - abs(b["y_vel"])
        bounced = True
    if b["y"] < 0:
        b["y"] = 0
        b["y_vel"] = abs(b["y_vel"])
        bounced = True
    return bounced

def run():
    random = {"seed": 74755}
    balls = []
    for i in range(100):
        balls.append(ball(random))
    bounces = 0
    for i in range(50):
        for b in balls:
            if bounce(b):
                bounces += 1
    return bounces

def main():
    total = 0
    for r in range(300):
        total += run()
    print(total)

main()
