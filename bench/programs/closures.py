# Objects and closures: accounts as objects whose members are closures over
# their own state, built and called in a loop; prints the total balance.
def make_account(start):
    state = {"balance": start, "ops": 0}
    def deposit(x):
        state["balance"] += x
        state["ops"] += 1
    def withdraw(x):
        if x <= state["balance"]:
            state["balance"] -= x
            state["ops"] += 1
    return {"deposit": deposit, "withdraw": withdraw, "balance": lambda: state["balance"]}

def main():
    accounts = []
    for i in range(100):
        accounts.append(make_account(i))
    round = 0
    while round < 2000:
        for a in accounts:
            a["deposit"](round % 7)
            a["withdraw"](round % 5)
        round += 1
    total = 0
    for a in accounts:
        total += a["balance"]()
    print(total)

main()
