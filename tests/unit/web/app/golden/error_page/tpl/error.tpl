%%ifdef%%error%%<p class="error">%%error%%</p>%%endif%%
