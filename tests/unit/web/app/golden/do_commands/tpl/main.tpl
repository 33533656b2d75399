before
%%do(/usr/bin/printf [%s]\n %%hostile%% x%%hostile%%y)%%
%%do(/usr/bin/printf [%s]\n %%empty%% %%hostile%%esc%%)%%
%%do(%%hostile%% arg)%%
%%do(/nonexistent/program x)%%
after
