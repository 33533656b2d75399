Hello %%name%%!
esc: %%name%%esc%%
left 4: [%%long%%left%%4%%]
left+ 10 of 11: [%%long%%left+%%10%%]
left+ 10 of 10: [%%ten%%left+%%10%%]
left+ 10 of 9: [%%nine%%left+%%10%%]
left+ 3: [%%long%%left+%%3%%]
unset: [%%nobody%%]
not rescanned: %%meta%%
filtered: %%hostile%%
filtered cut: %%hostile%%left%%30%%
standard: %%std_done%% page=%%page%%
percent lost: 50%% of 10%% here
too many digits: %%long%%left%%1234567890%% %%name%%
