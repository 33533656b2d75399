help page %%page%%
