# Bounce with objects of closures: the random generator and each of 100 balls
# are objects whose members are functions over their own locals (position and
# velocity), a ball moved by calling its "step"; 50 steps in a 500 by 500 box,
# counting the bounces off the walls (1331 per run), 300 runs.
def make_random(start):
    seed = start

    def next_random():
        nonlocal seed
        seed = (seed * 1309 + 13849) & 65535
        return seed

    return {"next": next_random}

def make_ball(random):
    x = random["next"]() % 500
    y = random["next"]() % 500
    x_vel = random["next"]() % 300 - 150
    y_vel = random["next"]() % 300 - 150

    def step(limit):
        nonlocal x, y, x_vel, y_vel
        bounced = False
        x += x_vel
        y += y_vel
        if x > limit:
            x = limit
            x_vel = -abs(x_vel)
            bounced = True
        if x < 0:
            x = 0
            x_vel = abs(x_vel)
            bounced = True
        if y > limit:
            y = limit
            y_vel = -abs(y_vel)
            bounced = True
        if y < 0:
            y = 0
            y_vel = abs(y_vel)
            bounced = True
        return bounced

    return {"step": step}

def run():
    random = make_random(74755)
    balls = [make_ball(random) for i in range(100)]
    bounces = 0
    for i in range(50):
        for b in balls:
            if b["step"](500):
                bounces += 1
    return bounces

def main():
    total = 0
    for r in range(300):
        total += run()
    print(total)

main()
