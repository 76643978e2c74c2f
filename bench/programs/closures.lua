-- Objects and closures: accounts as objects whose members are closures over
-- their own state, built and called in a loop; prints the total balance.
local function make_account(start)
    local state = {balance = start, ops = 0}
    return {
        deposit = function(x)
            state.balance = state.balance + x
            state.ops = state.ops + 1
        end,
        withdraw = function(x)
            if x <= state.balance then
                state.balance = state.balance - x
                state.ops = state.ops + 1
            end
        end,
        balance = function() return state.balance end,
    }
end
local accounts = {}
for i = 0, 99 do accounts[#accounts + 1] = make_account(i) end
local round = 0
while round < 2000 do
    for _, a in ipairs(accounts) do
        a.deposit(round % 7)
        a.withdraw(round % 5)
    end
    round = round + 1
end
local total = 0
for _, a in ipairs(accounts) do total = total + a.balance() end
print(total)
