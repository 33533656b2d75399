A %%ifequal%%x%%
%%ifequal%%x%%
%%set%%only%%
%%include%%
%%do(/bin/echo never
%%x%%else%% and %%x%%
