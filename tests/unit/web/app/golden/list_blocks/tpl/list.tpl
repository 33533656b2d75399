<ul>
%%begin_list%%
<li>row %%row%% of %%fld%%</li>
%%ifdef%%notadirective%%
%%end_list%%
</ul>
%%begin_flist%%<b>%%fld%%</b>
%%end_flist%%
%%begin_rules%%
r1
r2
%%end_rules%%
after %%end_list%% %%endif%%
